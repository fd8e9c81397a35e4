/*
 * Checks the conversions between device type texts and families, each from a table of cases.
 * Reading a text is case-sensitive and goes by whole words or by prefix, writing gives one fixed
 * name per family, and a separate prefix test ignores case.
 */
#include "nodeprops/devicetypes/DeviceFamily.h"

#include <gtest/gtest.h>

namespace vexal {
namespace {

TEST(DeviceFamilyTest, FromDeviceTypeText) {
  // DEFAULT and FENWYPPC count only as whole words: DEFAULTX is unknown, while FENWYPPC2 falls
  // back to its prefix FENWY. FENWYACC8 begins with FENWY too, so the longer name has to win.
  const std::pair<const char*, DeviceFamily> cases[] = {
      {"", DeviceFamily::none},
      {"none", DeviceFamily::none},
      {"BRALO42", DeviceFamily::BRALO},
      {"CIMRA", DeviceFamily::CIMRA},
      {"ARVEL600", DeviceFamily::ARVEL},
      {"DEFAULT", DeviceFamily::ARVEL},
      {"DEFAULTX", DeviceFamily::unknown},
      {"DORVIK2", DeviceFamily::DORVIK},
      {"FENWYPPC", DeviceFamily::FENWYACC},
      {"FENWYPPC2", DeviceFamily::FENWY},
      {"FENWYACC8", DeviceFamily::FENWYACC},
      {"FENWY", DeviceFamily::FENWY},
      {"ESMOR1", DeviceFamily::ESMOR},
      {"HWMOCK", DeviceFamily::HWMOCK},
      {"bralo42", DeviceFamily::unknown},
      {"NONE", DeviceFamily::unknown},
      {"XYZ", DeviceFamily::unknown},
  };
  for (const auto& [text, family] : cases) {
    EXPECT_EQ(deviceFamilyFromString(text), family) << text;
  }
}

TEST(DeviceFamilyTest, ToNameAndBack) {
  const std::pair<DeviceFamily, const char*> cases[] = {
      {DeviceFamily::none, ""},
      {DeviceFamily::ARVEL, "ARVEL"},
      {DeviceFamily::BRALO, "BRALO"},
      {DeviceFamily::CIMRA, "CIMRA"},
      {DeviceFamily::DORVIK, "DORVIK"},
      {DeviceFamily::FENWY, "FENWY"},
      {DeviceFamily::ESMOR, "ESMOR"},
      {DeviceFamily::HWMOCK, "HWMOCK"},
      {DeviceFamily::FENWYACC, "FENWYACC"},
      {DeviceFamily::unknown, "unknown"},
      {static_cast<DeviceFamily>(3), "unknown"},
  };
  for (const auto& [family, name] : cases) {
    EXPECT_EQ(deviceFamilyToString(family), name);
    // 3 is written as unknown, which reads back as DeviceFamily::unknown and not as 3, so it
    // cannot make the round trip.
    if (family != static_cast<DeviceFamily>(3)) {
      EXPECT_EQ(deviceFamilyFromString(deviceFamilyToString(family)), family) << name;
    }
  }
}

// Only the family's own name counts here: DEFAULT, which reads as ARVEL, does not begin with it,
// and a type shorter than the name, such as ARVE, fails.
TEST(DeviceFamilyTest, TypeBeginsWithTheFamilysNameInAnyCase) {
  const struct {
    const char* type;
    DeviceFamily family;
    bool begins;
  } cases[] = {
      {"ARVELLI", DeviceFamily::ARVEL, true},   {"arvel600", DeviceFamily::ARVEL, true},
      {"ArVel", DeviceFamily::ARVEL, true},     {"DEFAULT", DeviceFamily::ARVEL, false},
      {"ARVE", DeviceFamily::ARVEL, false},     {"XARVEL", DeviceFamily::ARVEL, false},
      {"CIMRALI", DeviceFamily::ARVEL, false},  {"cimrali", DeviceFamily::CIMRA, true},
      {"FENWYACC8", DeviceFamily::FENWY, true}, {"FENWY", DeviceFamily::FENWYACC, false},
  };
  for (const auto& c : cases) EXPECT_EQ(beginsWithFamilyName(c.type, c.family), c.begins) << c.type;
}

}  // namespace
}  // namespace vexal
