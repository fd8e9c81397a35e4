// Tests of user compensation files: one naming rule that keeps every name inside its folder, the node an
// image goes to, and reading a file's content into its image.
#include <gtest/gtest.h>

#include "foundation/Exceptions.h"
#include "impedance/UserCompensationFile.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(UserCompensationFile, NamesStayInsideTheFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"comp", "comp.cal"},        {"../x", "x.cal"}, {"a/b\\c", "abc.cal"}, {"../../etc/passwd", "etcpasswd.cal"},
      {"R&D", "R&D.cal"},          {"..", "...cal"},  {"/", ".cal"},         {"..\\y", "y.cal"},
      {"name.cal", "name.cal.cal"}};
  const std::filesystem::path folder = "/home/u/cal";
  for (const auto& [given, name] : cases) {
    EXPECT_EQ(userCompensationFileName(given), name) << given;
    const std::filesystem::path file = userCompensationPath(folder, given);
    EXPECT_EQ(file.parent_path(), folder) << given;
    EXPECT_EQ(file.filename(), name) << given;
  }
}

TEST(UserCompensationFile, UploadNodeFollowsTheMode) {
  EXPECT_EQ(calibrationUploadNode(ImpedanceCalibMode_enum::INTERNAL),
            "/$device$/raw/impedance/calib/internal/binarydata");
  for (auto mode : {ImpedanceCalibMode_enum::NONE, ImpedanceCalibMode_enum::SOL, ImpedanceCalibMode_enum::LLL})
    EXPECT_EQ(calibrationUploadNode(mode), "/$device$/raw/impedance/calib/user/binarydata");
}

TEST(UserCompensationFile, ReadsTheDataAndItsImage) {
  const std::string trace =
      R"({"CONDITION": {"VOLTAGERANGES": [1], "CURRENTRANGES": [0.01]}, "TRACE": {"FREQUENCY": [1, 2]}})";
  UserCompensation internal = readUserCompensation(
      bytes(R"({"HEADER": {"MODE": "INTERNAL", "DEVICE": "dev1000"}, "TRACES": [)" + trace + "]}"), "DEV1000");
  EXPECT_EQ(internal.data.mode, ImpedanceCalibMode_enum::INTERNAL);
  EXPECT_EQ(internal.image.size(), 820u);
  EXPECT_EQ(calibrationUploadNode(internal.data.mode), "/$device$/raw/impedance/calib/internal/binarydata");

  EXPECT_EQ(test::thrownText<QVException>([&] {
              readUserCompensation(bytes(R"({"HEADER": {"DEVICE": "dev2000", "MODE": "INTERNAL"}})"), "dev1000");
            }),
            "Internal calibration cannot be transferred between devices.");
  // Without traces, or not JSON at all: no image.
  EXPECT_TRUE(readUserCompensation(bytes(R"({"HEADER": {"MODE": "SOL"}})"), "dev1000").image.empty());
  EXPECT_TRUE(readUserCompensation(bytes("not a compensation"), "dev1000").image.empty());
  EXPECT_TRUE(readUserCompensation({}, "dev1000").image.empty());
}

}  // namespace
}  // namespace vexal
