/*
 * Checks the JSON text that recordUsage builds from a device, a client name, a feature id and an
 * action. One test compares the text byte for byte to fix its indentation; the others go through a
 * helper that has Python load the result and the expected document, so spacing and escape style
 * don't matter there. The remaining tests cover ids without a name, which are logged and still
 * reported, and an unknown action, which throws.
 */
#include "foundation/utilities/UsageStatistics.h"

#include "support/TempDirectory.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/Exceptions.h"
#include "support/LoggingFixture.h"

namespace vexal {
namespace {

using UsageStatisticsLogTest = logging::testing::LoggingFixture;

// Checks text with Python's json module: it must load as exactly the expected JSON document.
void expectJsonEquals(const std::string& text, const std::string& expectedJson) {
  const vexal::testing::TempDirectory dir("vexal-usage");
  vexal::testing::writeFile(dir / "event.json", text);
  vexal::testing::writeFile(dir / "expected.json", expectedJson);
  // Python's sys.exit turns True into status 1 and False into 0, so equal documents give 0. Text
  // that doesn't parse raises an exception, which also ends in a status other than 0. The test
  // needs Python at this path.
  const std::string command = "/usr/bin/python3 -c 'import json,sys; sys.exit(json.load(open(sys.argv[1])) != "
                              "json.load(open(sys.argv[2])))' '" +
                              (dir / "event.json") + "' '" + (dir / "expected.json") + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << text;
}

TEST(UsageStatisticsTest, EventTextIsIndentedJson) {
  const std::string text = recordUsage("dev1234", "Python", UsageObjectType::SweeperModule, UsageAction::open);
  EXPECT_EQ(text, "{\n"
                  "    \"dev1234\": {\n"
                  "        \"Python\": {\n"
                  "            \"SweeperModule\": \"open\"\n"
                  "        }\n"
                  "    }\n"
                  "}\n");
  expectJsonEquals(text, R"({"dev1234": {"Python": {"SweeperModule": "open"}}})");
}

TEST(UsageStatisticsTest, FeaturesAreKeyedById) {
  // The numbers are the ids callers send, so renumbering the enum breaks these rows. 0 and 45 are
  // the ends of the named range; the next test takes the ids just outside it.
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "Config"}, {11, "SweeperModule"}, {38, "DeviceConnect"}, {39, "ARVELPll"}, {45, "GraphicalInOut"}};
  for (const auto& [id, feature] : cases) {
    expectJsonEquals(recordUsage("dev1", "C", static_cast<UsageObjectType>(id), UsageAction::open),
                     std::string(R"({"dev1": {"C": {")") + feature + R"(": "open"}}})");
  }
}

TEST_F(UsageStatisticsLogTest, UnknownFeatureIsLoggedAndReportedAsUnknown) {
  ASSERT_TRUE(logging::startLogging("unit", "", false));
  for (std::int32_t id : {46, -1}) {
    // Dropping the output of the round before makes the count of one line below speak for this
    // call alone.
    console_->clear();
    const std::string text = recordUsage("dev1", "C", static_cast<UsageObjectType>(id), UsageAction::open);
    expectJsonEquals(text, R"({"dev1": {"C": {"unknown": "open"}}})");
    const auto written = lines(console_->text());
    ASSERT_EQ(written.size(), 1u) << id << console_->text();
    // Only the end of the line is compared, because what the logger puts before the severity isn't
    // the subject here.
    EXPECT_TRUE(written[0].ends_with("[error] Usage count name for given id not implemented.")) << written[0];
  }
}

TEST(UsageStatisticsTest, DotsAddLevels) {
  expectJsonEquals(recordUsage("a.b", "Python", UsageObjectType::AWG, UsageAction::open),
                   R"({"a": {"b": {"Python": {"AWG": "open"}}}})");
}

TEST(UsageStatisticsTest, JsonSpecialCharactersAreEscaped) {
  const std::string device = "dev\"1\\x/\t\x01";
  const std::string text = recordUsage(device, "Py", UsageObjectType::Device, UsageAction::open);
  expectJsonEquals(text, R"({"dev\"1\\x/\t\u0001": {"Py": {"Device": "open"}}})");
}

TEST(UsageStatisticsTest, UnknownActionThrows) {
  EXPECT_THROW(recordUsage("dev1", "C", UsageObjectType::Device, static_cast<UsageAction>(1)), QVAPIException);
}

}  // namespace
}  // namespace vexal
