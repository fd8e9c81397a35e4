/*
 * Checks how a device's identity is worked out from texts, from serial numbers, and from a family
 * number with a feature word. A family number picks a factory, whose make() turns the word into a
 * model code, a family and a set of options; makeDefaultDeviceType() needs no word. The made
 * families are compared with the mapping from code to family, which is itself compared with the
 * texts, so codes, texts and factories have to stay in step.
 */
#include "nodeprops/devicetypes/DeviceType.h"
#include "nodeprops/devicetypes/FamilyFactory.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace vexal {
namespace {

using enum DeviceOption;

TEST(DeviceTypeTest, FamilyFromTextAndBack) {
  const std::pair<const char*, DeviceFamily> cases[] = {
      {"BRALOQA", DeviceFamily::BRALO},    {"FENWYSG8", DeviceFamily::FENWY}, {"FENWYPPC", DeviceFamily::FENWYACC},
      {"FENWYPPCX", DeviceFamily::FENWY},  {"bralo", DeviceFamily::unknown},  {"DEFAULT", DeviceFamily::ARVEL},
      {"DEFAULTX", DeviceFamily::unknown}, {"", DeviceFamily::none},
  };
  for (const auto& [text, family] : cases) {
    EXPECT_EQ(deviceFamilyFromString(text), family) << text;
  }
  EXPECT_EQ(deviceFamilyToString(DeviceFamily::none), "");
  EXPECT_EQ(deviceFamilyToString(static_cast<DeviceFamily>(3)), "unknown");
  // Goes through the nine values with a single bit set, 1 to 256. Each needs a name of its own, or
  // two of them would read back as the same family.
  for (std::uint32_t bit = 1; bit <= 256; bit <<= 1) {
    const auto family = static_cast<DeviceFamily>(bit);
    EXPECT_EQ(deviceFamilyFromString(deviceFamilyToString(family)), family) << bit;
  }
}

TEST(DeviceTypeTest, ModelCodesAndTexts) {
  EXPECT_EQ(deviceTypeCodeFromString(""), DeviceTypeCode::none);
  // Both the empty text and none read as the code none, but only the empty one is written back.
  EXPECT_EQ(deviceTypeCodeFromString("none"), DeviceTypeCode::none);
  EXPECT_EQ(deviceTypeCodeFromString("FENWYQC"), DeviceTypeCode::FENWYQC);
  EXPECT_EQ(deviceTypeCodeFromString("fenwyqc"), DeviceTypeCode::unknown);
  EXPECT_EQ(deviceTypeCodeFromString("unknown"), DeviceTypeCode::unknown);
  EXPECT_EQ(deviceTypeCodeToString(DeviceTypeCode::none), "");
  EXPECT_EQ(deviceTypeCodeToString(DeviceTypeCode::unknown), "unknown");
  EXPECT_EQ(deviceTypeCodeToString(static_cast<DeviceTypeCode>(99)), "unknown");
  // Every model text maps to its code and, through the family conversion, to its family.
  for (std::uint32_t code = 1; code <= 26; ++code) {
    const auto model = static_cast<DeviceTypeCode>(code);
    const std::string text = deviceTypeCodeToString(model);
    EXPECT_EQ(deviceTypeCodeFromString(text), model) << text;
    // Two conversions have to agree here. FENWYPPC is the awkward model: its text begins with
    // FENWY, but its family is FENWYACC.
    EXPECT_EQ(deviceFamilyFromString(text), deviceTypeCodeFamily(model)) << text;
  }
  EXPECT_EQ(deviceTypeCodeToString(DeviceTypeCode::BRALOAWG), "BRALOAWG");
  EXPECT_EQ(deviceTypeCodeFamily(DeviceTypeCode::FENWYPPC), DeviceFamily::FENWYACC);
}

TEST(DeviceTypeTest, OptionTexts) {
  EXPECT_EQ(deviceOptionToString(MF), "MF");
  // An enumerator cannot start with a digit, so TenG and SixteenW differ from their texts 10G and
  // 16W.
  EXPECT_EQ(deviceOptionToString(TenG), "10G");
  EXPECT_EQ(deviceOptionToString(NOUI), "NOUI");
  EXPECT_EQ(deviceOptionToString(SixteenW), "16W");
  // An option without a name gives an empty text, while families and model codes give unknown.
  EXPECT_EQ(deviceOptionToString(static_cast<DeviceOption>(24)), "");
}

TEST(DeviceTypeTest, SerialRanges) {
  using Check = bool (*)(std::uint32_t);
  // The order fixes the indexes used in cases, from 0 for isArvelSerial to 6 for
  // isFenwyAccessorySerial. A check inserted in the middle shifts the numbers in that table.
  const Check checks[] = {isArvelSerial, isBraloSerial, isCimraSerial,         isDorvikSerial,
                          isEsmorSerial, isFenwySerial, isFenwyAccessorySerial};
  // Index into checks of the family a serial belongs to, -1 for none.
  const std::pair<std::uint32_t, int> cases[] = {
      {0, 0},     {1999, 0},  {2000, 1},  {2999, 1},  {3000, 2},   {7999, 2},         {8000, 3},  {9999, 3},
      {10000, 4}, {11999, 4}, {12000, 5}, {13999, 5}, {14000, -1}, {15999, -1},       {16000, 6}, {17999, 6},
      {18000, 0}, {19999, 0}, {20000, 1}, {21999, 1}, {22000, -1}, {0xFFFFFFFFu, -1},
  };
  for (const auto& [serial, family] : cases) {
    for (int i = 0; i < 7; ++i) {
      // All seven checks run for each serial, so two ranges that overlap would fail. With -1, as
      // for 14000, none may accept. A family can own separate ranges: 1999 and 18000 both belong
      // to index 0.
      EXPECT_EQ(checks[i](serial), i == family) << serial << " check " << i;
    }
  }
}

// One row: the raw family number and feature word to pass in, then the code and options expected.
// family is a plain integer because some rows pass numbers that are no family, such as 3 or 12345.
struct MakeCase {
  std::uint32_t family;
  std::uint32_t word;
  DeviceTypeCode code;
  std::set<DeviceOption> options;
};

TEST(DeviceTypeTest, FactoriesMakeModelsFromFeatureWords) {
  // The same bit leads to different models by family: 0x40 goes with BRALOLI for 2, ARVELLI for 1
  // and FENWYQA2 for 16. The long BRALOLI row sets the low 17 bits, clears 0x40, 0x80 and 0x100,
  // and puts 0x40 back. Families 64 and 32 get all ones and still return what their default type
  // holds.
  const MakeCase cases[] = {
      {2, 0xC8, DeviceTypeCode::BRALOQA, {QA}},
      {2, 0x102E, DeviceTypeCode::BRALO, {}},
      {2, (0x1FFFFu & ~0x1C0u) | 0x40, DeviceTypeCode::BRALOLI, {MF, PID, MOD, QA, FF, AWG, DIG, RUB, BOX, CNT}},
      {2, 0x100 | 0x800, DeviceTypeCode::BRALOIA, {TenG}},
      {16, 0x1060, DeviceTypeCode::FENWYQA2, {FF, SixteenW}},
      {16, 0x20, DeviceTypeCode::FENWY, {FF}},
      {16, 0x1C0, DeviceTypeCode::FENWYLIBB, {}},
      {1, 0x40 | 0x1003, DeviceTypeCode::ARVELLI, {MF, PLL, WEB}},
      {1, 0x80 | 0x2, DeviceTypeCode::ARVELIS, {}},
      {4, 0x40 | 0x28000, DeviceTypeCode::CIMRALI, {IA, NOUI}},
      {4, 0x80 | 0x8000, DeviceTypeCode::CIMRAIA, {}},
      {8, 0x80 | 0x18a21, DeviceTypeCode::DORVIK8, {MF, FF, ME, SKW, PC, CNT}},
      {8, 0x1C0, DeviceTypeCode::DORVIK, {}},
      {128, 0, DeviceTypeCode::FENWYPPC, {FF}},
      {64, 0xFFFFFFFF, DeviceTypeCode::HWMOCK, {FF}},
      {32, 0xFFFFFFFF, DeviceTypeCode::ESMOR, {}},
      {0, 0xFFFFFFFF, DeviceTypeCode::none, {}},
      {3, 0xFFFFFFFF, DeviceTypeCode::unknown, {}},
  };
  for (const MakeCase& c : cases) {
    const auto made = makeFamilyFactory(c.family)->make(c.word);
    EXPECT_EQ(made->code, c.code) << c.family << " " << c.word;
    // Compared with the family of the expected code and not with c.family, since number 3 has to
    // come out as unknown.
    EXPECT_EQ(made->family, deviceTypeCodeFamily(c.code)) << c.family << " " << c.word;
    EXPECT_EQ(made->options, c.options) << c.family << " " << c.word;
  }
}

TEST(DeviceTypeTest, DefaultTypesPerFamily) {
  // The loop does not read word; its 0 only fills the struct. Rows 64 and 128 show that a default
  // type can have options.
  const MakeCase cases[] = {
      {1, 0, DeviceTypeCode::ARVEL, {}},       {2, 0, DeviceTypeCode::BRALO, {}},
      {4, 0, DeviceTypeCode::CIMRA, {}},       {8, 0, DeviceTypeCode::DORVIK, {}},
      {16, 0, DeviceTypeCode::FENWY, {}},      {32, 0, DeviceTypeCode::ESMOR, {}},
      {64, 0, DeviceTypeCode::HWMOCK, {FF}},   {128, 0, DeviceTypeCode::FENWYPPC, {FF}},
      {0, 0, DeviceTypeCode::none, {}},        {256, 0, DeviceTypeCode::unknown, {}},
      {12345, 0, DeviceTypeCode::unknown, {}},
  };
  for (const MakeCase& c : cases) {
    const auto made = makeDefaultDeviceType(c.family);
    EXPECT_EQ(made->code, c.code) << c.family;
    EXPECT_EQ(made->options, c.options) << c.family;
    EXPECT_EQ(made->family, deviceTypeCodeFamily(c.code)) << c.family;
  }
  EXPECT_EQ(makeDefaultDeviceType(256)->family, DeviceFamily::unknown);
  EXPECT_EQ(makeDefaultDeviceType(128)->family, DeviceFamily::FENWYACC);
}

TEST(DeviceTypeTest, MadeTypesCarryTheirModelTagAndClonesArePlain) {
  const auto made = makeFamilyFactory(2)->make(0x40 | 0x9);
  EXPECT_EQ(typeid(*made), typeid(detail::Braloli));
  const auto copy = made->clone();
  // typeid of a dereferenced polymorphic pointer gives the dynamic type. clone() keeps the
  // contents but not the model's class, so code that relies on the class cannot work on a copy.
  // The two still compare equal, so equality does not depend on the class.
  EXPECT_EQ(typeid(*copy), typeid(detail::DeviceType));
  EXPECT_EQ(*copy, *made);
  EXPECT_EQ(typeid(*makeDefaultDeviceType(0)), typeid(detail::DeviceType));
  // Number 0 gets the plain base class, a number that names no family gets UnknownDevice.
  EXPECT_EQ(typeid(*makeDefaultDeviceType(99)), typeid(detail::UnknownDevice));
}

}  // namespace
}  // namespace vexal
