// Device features read through a client session over the scripted fake connection.
#include "session/DeviceFeatures.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "session/SessionFixture.h"

namespace vexal {
namespace {

using test::SessionFixture;

// Checks how device type, family and options are derived from text that a session reads over a
// fake connection. setText plants the bytes a node path answers with, and the fake records the
// calls that reach it. SetUp clears that record after connecting, so the tests see only their own
// reads.
class DeviceFeaturesTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    session_->connect();
    fake().calls.clear();
  }
  void setText(const std::string& path, const std::string& text) {
    fake().bytes[path] = std::vector<uint8_t>(text.begin(), text.end());
  }
};

TEST_F(DeviceFeaturesTest, DeviceTypeAndFamily) {
  setText("/dev1234/features/devtype", "BRALO42");
  setText("/dev8/features/devtype", "WHATEVER");
  setText("/dev9/features/devtype", "");
  EXPECT_EQ(getDeviceTypeString(*session_, "dev1234"), "BRALO42");
  EXPECT_EQ(fake().calls, std::vector<std::string>{"getBinaryData /dev1234/features/devtype"});
  // The family is taken from the type text, BRALO42 giving BRALO; unrecognised text is named
  // "unknown", but empty text stays empty.
  EXPECT_EQ(getDeviceFamily(*session_, "dev1234"), DeviceFamily::BRALO);
  EXPECT_EQ(getDeviceFamilyName(*session_, "dev1234"), "BRALO");
  EXPECT_EQ(getDeviceFamilyName(*session_, "dev8"), "unknown");
  EXPECT_EQ(getDeviceFamilyName(*session_, "dev9"), "");
}

// No text is planted for dev1, so the read itself fails and both getters let its exception
// through.
TEST_F(DeviceFeaturesTest, ReadErrorsPassUnchanged) {
  EXPECT_THROW(getDeviceTypeString(*session_, "dev1"), QVException);
  EXPECT_THROW(getDeviceOptions(*session_, "dev1"), QVException);
}

TEST_F(DeviceFeaturesTest, OptionsAreLinesWithoutDuplicates) {
  struct Case {
    std::string text;
    std::set<std::string> options;
  };
  // Blanks around a line are trimmed and an empty line between options adds nothing, yet text that
  // is empty or all whitespace gives one empty option, not an empty set.
  const Case cases[] = {
      {"PID\nPLL\n\nPID\n", {"PID", "PLL"}}, {"", {""}},           {" \t\r\n", {""}},
      {"  MF\nMOD  \n", {"MF", "MOD"}},      {"B\nA", {"A", "B"}},
  };
  for (const auto& c : cases) {
    fake().calls.clear();
    setText("/dev2/features/options", c.text);
    EXPECT_EQ(getDeviceOptions(*session_, "dev2"), c.options) << c.text;
    EXPECT_EQ(fake().calls, std::vector<std::string>{"getBinaryData /dev2/features/options"});
  }
}

}  // namespace
}  // namespace vexal
