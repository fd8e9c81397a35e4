// The AWG module made by name through an API session on the simulated data server: a two-core
// compilation and upload, with the images the server holds, the status lines and the checksum.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "foundation/utilities/Crc16.h"
#include "modules/framework/support/ModuleSessionFixture.h"
#include "modules/kinds/ModuleKinds.h"
#include "support/Eventually.h"
#include "support/TempDirectory.h"

namespace vexal {
namespace {

using testing::eventually;

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class AwgModuleTest : public test::ModuleSessionFixture {
 protected:
  void SetUp() override {
    ModuleSessionFixture::SetUp();
    session_.reset();
    start({"--devices", "dev8", "--device-type", "dev8=DORVIK8"});
    session_ = openSession();
    awg_ = makeModuleByName(*session_, "awgModule");
    session_->setModuleString(awg_, "directory", directory_.path().string());
  }

  /// The words the server holds in a vector node, as bytes.
  std::vector<uint8_t> serverBytes(const std::string& path) {
    const boost::json::object answer = control({{"cmd", "get"}, {"path", path}});
    std::vector<uint8_t> bytes;
    for (const auto& word : answer.at("value").as_object().at("vector").as_array()) {
      const auto value = static_cast<uint32_t>(word.to_number<int64_t>());
      for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
    return bytes;
  }

  testing::TempDirectory directory_;
  uint64_t awg_ = 0;
};

TEST_F(AwgModuleTest, ASourceStringIsCompiledAndUploadedForEveryCoreOfAGroup) {
  control({{"cmd", "set"}, {"path", "/dev8/system/awg/channelgrouping"}, {"value", 1}});
  session_->setModuleString(awg_, "device", "dev8");
  session_->setModuleInt(awg_, "index", 1);
  session_->executeModule(awg_);
  session_->setModuleString(awg_, "compiler/sourcestring", "wave w = ones(64);\nplayWave(1, w);\n");
  ASSERT_TRUE(eventually([&] { return session_->getModuleInt(awg_, "elf/status") == 0; }))
      << session_->getModuleString(awg_, "compiler/statusstring");
  EXPECT_EQ(session_->getModuleString(awg_, "compiler/statusstring"),
            "Compilation started\n"
            "Detected 1 devices with a total of 2 AWG cores.\n"
            "Compiling source string for core 1 of 2\n"
            "Compilation successful\n"
            "Compiling source string for core 2 of 2\n"
            "Compilation successful\n"
            "Uploading ELF file to device dev8, core 2\n"
            "File successfully uploaded\n"
            "Uploading ELF file to device dev8, core 3\n"
            "File successfully uploaded");
  EXPECT_EQ(session_->getModuleInt(awg_, "compiler/status"), 0);
  EXPECT_EQ(session_->getModuleDouble(awg_, "progress"), 1.0);
  EXPECT_EQ(session_->getModuleString(awg_, "elf/file"), "awg_default.elf");
  EXPECT_EQ(session_->getModuleString(awg_, "compiler/sourcestring"), "");
  std::vector<uint8_t> image;
  for (const int core : {2, 3}) {
    image =
        fileBytes((directory_.path() / "awg" / "elf" / ("dev8_" + std::to_string(core) + "_awg_default.elf")).string());
    ASSERT_GT(image.size(), 64U) << core;
    EXPECT_EQ(serverBytes("/dev8/awgs/" + std::to_string(core) + "/elf/data"), image) << core;
  }
  EXPECT_EQ(session_->getModuleInt(awg_, "elf/checksum"), crc16CcittFalse(image.data(), image.size()));
  // The cores outside the group got nothing.
  EXPECT_TRUE(serverBytes("/dev8/awgs/0/elf/data").empty());
}

// A module's waves folder given as its directory loses the cache's own files (its index and
// entries) and nothing else: a user's files in the cache's folder stay, and so does a user's file
// that takes the folder's name.
TEST_F(AwgModuleTest, ANewDirectoryLosesOnlyTheWaveCachesOwnFiles) {
  const std::filesystem::path waves = directory_.path() / "other" / "awg" / "waves";
  const std::filesystem::path cache = waves / ".cache";
  std::filesystem::create_directories(cache);
  const std::string entry = "csv" + std::string(40, 'a') + ".wave";
  for (const std::string name : {"index", entry.c_str(), "notes.txt", "csvfile.wave"})
    testing::writeFile(cache / name, "bytes");
  session_->setModuleString(awg_, "directory", (directory_.path() / "other").string());
  ASSERT_EQ(session_->getModuleString(awg_, "directory"), (directory_.path() / "other").string());
  std::set<std::string> left;
  for (const auto& file : std::filesystem::directory_iterator(cache)) left.insert(file.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"notes.txt", "csvfile.wave"}));

  const std::filesystem::path third = directory_.path() / "third" / "awg" / "waves";
  std::filesystem::create_directories(third);
  testing::writeFile(third / ".cache", "a user's file");
  session_->setModuleString(awg_, "directory", (directory_.path() / "third").string());
  ASSERT_EQ(session_->getModuleString(awg_, "directory"), (directory_.path() / "third").string());
  EXPECT_EQ(testing::readFile(third / ".cache"), "a user's file");

  // That file costs the cache only: compilations still write their images and upload them.
  session_->setModuleString(awg_, "device", "dev8");
  session_->executeModule(awg_);
  session_->setModuleString(awg_, "compiler/sourcestring", "wave w = ones(64); playWave(w);");
  ASSERT_TRUE(eventually([&] { return session_->getModuleString(awg_, "compiler/sourcestring").empty(); }));
  ASSERT_TRUE(eventually([&] { return session_->getModuleInt(awg_, "elf/status") == 0; }))
      << session_->getModuleString(awg_, "compiler/statusstring");
  EXPECT_TRUE(std::filesystem::is_regular_file(directory_.path() / "third" / "awg" / "elf" / "dev8_0_awg_default.elf"));
  EXPECT_EQ(testing::readFile(third / ".cache"), "a user's file");
}

}  // namespace
}  // namespace vexal
