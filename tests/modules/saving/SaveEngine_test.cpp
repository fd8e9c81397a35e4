// The save engine module: its read-only parameters, idle steps, and batches written into the stream series.
#include "modules/kinds/ModuleKinds.h"
#include "modules/saveengine/SaveEngine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "fileformats/saving/FileFormatProperties.h"
#include "fileformats/support/TestFiles.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/LogStartup.h"
#include "foundation/threading/ExceptionCarrier.h"
#include "modules/framework/support/ModuleSessionFixture.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/TempDirectory.h"
#include "support/ThreadWaits.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::folderEntries;

// A transition at `timestamp` that starts (or ends) a part written with the given format into `directory`.
StreamingTransition transition(bool start, bool whole, uint64_t timestamp, int32_t format,
                               const std::string& directory) {
  StreamingTransition t;
  t.start = start;
  t.saveWhole = whole;
  t.deviceTimestamps = {{"dev8", timestamp}};
  t.saveSettings.fileFormat = format;
  t.saveSettings.texts = {";", "C", directory};
  return t;
}

CoreNodeTree demodTree(uint64_t first, uint64_t count) {
  return testing::treeOf("/dev8/demods/0/sample", testing::chunkNode(testing::demodSamples(count, first)));
}

class SaveEngineTest : public test::ModuleSessionFixture {
 protected:
  void SetUp() override {
    ModuleSessionFixture::SetUp();
    engineThreads_.emplace();
    engine_ = std::make_unique<SaveEngine>(ModuleContext{.carrier = carrier_,
                                                         .host = "127.0.0.1",
                                                         .port = port_,
                                                         .apiLevel = QV_API_VERSION_6,
                                                         .directory = target_.path().string(),
                                                         .saveBase = ""});
  }
  void TearDown() override {
    engine_.reset();
    ModuleSessionFixture::TearDown();
  }

  // Hands a batch in and waits until the engine reports the bytes of its write.
  void handIn(CoreNodeTree tree, std::vector<StreamingTransition> transitions) {
    const int64_t before = engine_->getInt("savedbytes");
    engine_->handIn(tree, std::move(transitions), {"/dev8/demods/0/sample"});
    ASSERT_TRUE(eventually([&] { return engine_->getInt("savedbytes") != before; }));
  }

  exception::ExceptionCarrier carrier_{16};
  testing::TempDirectory target_;
  std::optional<test::NewThreadWaits> engineThreads_;
  std::unique_ptr<SaveEngine> engine_;
};

TEST_F(SaveEngineTest, ANewEngineReportsItsFourReadOnlyParameters) {
  const uint64_t handle = makeModuleByName(*session_, "saveEngine");
  EXPECT_EQ(session_->getModuleInt(handle, "savedbytes"), 0);
  EXPECT_EQ(session_->getModuleInt(handle, "queuedchunks"), 0);
  EXPECT_EQ(session_->getModuleInt(handle, "fileformat"), 0);
  EXPECT_EQ(session_->getModuleString(handle, "directory"),
            std::string(std::getenv("HOME")) + "/Documents/Tessaline/Quorvel/WebServer");
  for (const char* path : {"savedbytes", "queuedchunks", "fileformat", "directory"}) {
    EXPECT_THROW(session_->setModuleInt(handle, path, 1), QVException) << path;
  }
  EXPECT_EQ(session_->getModuleInt(handle, "savedbytes"), 0);
  EXPECT_EQ(engine_->getString("directory"), target_.path().string());
}

TEST_F(SaveEngineTest, WholeBatchesContinueTheSeriesUntilTheFormatChanges) {
  const std::string dir = target_.path().string();
  handIn(demodTree(0, 3), {transition(true, true, 0, FileFormatProperties::kCsv, dir)});
  const fs::path first = target_.path() / "stream_000" / "dev8_demods_0_sample_00000.csv";
  EXPECT_EQ(engine_->getInt("savedbytes"), static_cast<int64_t>(fs::file_size(first)));
  handIn(demodTree(3, 2), {transition(true, true, 0, FileFormatProperties::kCsv, dir)});
  // The same writer appends: one column-name line and five records.
  const std::string csv = testing::readFile(first);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 6);
  EXPECT_EQ(engine_->getString("directory"), (target_.path() / "stream_000").string());

  handIn(demodTree(5, 2), {transition(true, true, 0, FileFormatProperties::kMat, dir)});
  EXPECT_EQ(folderEntries(target_.path() / "stream_001"), (std::vector<std::string>{"stream_00000.mat"}));
  EXPECT_EQ(engine_->getString("directory"), (target_.path() / "stream_001").string());
  EXPECT_EQ(engine_->getInt("queuedchunks"), 1);
  EXPECT_EQ(engine_->getInt("fileformat"), 0);  // set once, when the parameter is made
}

TEST_F(SaveEngineTest, SplitBatchesWriteTheirPartsAndFinishTheCsvDirectory) {
  const std::string dir = target_.path().string();
  handIn(demodTree(0, 10), {transition(true, false, 1003, FileFormatProperties::kCsv, dir),
                            transition(false, false, 1006, FileFormatProperties::kCsv, dir)});
  const std::string csv = testing::readFile(target_.path() / "stream_000" / "dev8_demods_0_sample_00000.csv");
  EXPECT_EQ(csv.substr(csv.find("\r\n") + 2, 7), "0;1003;");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4);  // the samples 1003, 1004, 1005
  EXPECT_TRUE(fs::exists(target_.path() / "stream_000" / "structure.xml"));
}

TEST_F(SaveEngineTest, EachHandInIsWrittenWithItsOwnTransitions) {
  const std::string dir = target_.path().string();
  // Two hand-ins before the engine's next step: the CSV part and the MAT part stay apart.
  CoreNodeTree first = demodTree(0, 3);
  CoreNodeTree second = demodTree(3, 2);
  engine_->handIn(first, {transition(true, true, 0, FileFormatProperties::kCsv, dir)}, {"/dev8/demods/0/sample"});
  engine_->handIn(second, {transition(true, true, 0, FileFormatProperties::kMat, dir)}, {"/dev8/demods/0/sample"});
  ASSERT_TRUE(eventually([&] { return fs::exists(target_.path() / "stream_001" / "stream_00000.mat"); }));
  const std::string csv = testing::readFile(target_.path() / "stream_000" / "dev8_demods_0_sample_00000.csv");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4);  // the column names and the first three samples
  EXPECT_TRUE(eventually([&] { return engine_->getInt("queuedchunks") == 1; }));
}

TEST_F(SaveEngineTest, TheSameFailureIsLoggedOnce) {
  const std::string dir = target_.path().string();
  handIn(demodTree(0, 1), {transition(true, true, 0, FileFormatProperties::kCsv, dir)});
  const fs::path data = target_.path() / "stream_000" / "dev8_demods_0_sample_00000.csv";
  fs::remove(data);
  fs::create_symlink("/dev/full", data);
  test::LogCapture log;
  for (int k = 0; k < 2; ++k) {
    CoreNodeTree tree = demodTree(10 + k, 1);
    engine_->handIn(tree, {transition(true, true, 0, FileFormatProperties::kCsv, dir)}, {"/dev8/demods/0/sample"});
  }
  // A failed step reports no saved bytes after it has counted its queued chunks; the count falls to
  // nothing only once the engine has idled with no input left, so both failing batches were tried.
  ASSERT_TRUE(eventually([&] { return engine_->getInt("savedbytes") == 0 && engine_->getInt("queuedchunks") == 0; }));
  fs::remove(data);
  handIn(demodTree(20, 1), {transition(true, true, 0, FileFormatProperties::kCsv, dir)});
  EXPECT_EQ(log.count("No space left on device"), 1u);
  EXPECT_EQ(testing::readFile(data), "chunk;timestamp;x;y;freq;phase;dio;trigger;auxin0;auxin1\r\n"
                                     "3;1020;20.25;20.5;1000020;-20;4294967295;21;30;40\r\n");
}

TEST_F(SaveEngineTest, ALongIdleTimeIsLoggedOnce) {
  logging::setLogLevel(logging::Severity::debug);
  test::LogCapture log;
  ASSERT_TRUE(eventually([&] { return log.count("SaveEngine: Long idle time -> recycler clear.") == 1; }));
  // Once the idle time is counted, the engine rests on its wake-up signal, no longer in a plain sleep per
  // step: the step after the log has run.
  ASSERT_TRUE(eventually([&] { return engineThreads_->allOnLocks(); }));
  EXPECT_EQ(log.count("SaveEngine: Long idle time -> recycler clear."), 1u);
  logging::setLogLevel(logging::Severity::status);
}

}  // namespace
}  // namespace vexal
