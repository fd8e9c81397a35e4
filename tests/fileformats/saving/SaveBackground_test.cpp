// The background saver: queueing, writing on its own thread, failures, limits and stopping.
#include "fileformats/saving/SaveBackground.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fileformats/support/TestFiles.h"
#include "foundation/Exceptions.h"
#include "foundation/threading/ExceptionCarrier.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/TempDirectory.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

namespace fs = std::filesystem;

// A node with chunks created at the given times, one DIO sample each.
std::shared_ptr<qvData<CoreDioSample>> timedNode(std::initializer_list<uint64_t> created) {
  auto node = std::make_shared<qvData<CoreDioSample>>(false);
  for (uint64_t time : created) {
    // The chunk just added is the last one, so back() below refers to it. An empty list leaves the
    // node without chunks.
    node->growBy(1);
    CoreDioSample s;
    s.timestamp = time;
    node->chunks().back()->samples = {s};
    // Chunk and sample carry the same time: the creation time tells newer chunks from older ones
    // in incremental saves, and the sample's time shows in the CSV row which chunk was written.
    node->chunks().back()->header->created_timestamp = time;
  }
  return node;
}

std::vector<std::string> entries(const fs::path& folder) { return testing::folderEntries(folder); }

// The saver is made but not started, so a test can fill the queue and check its length before the
// saver's thread takes anything from it.
class SaveBackgroundTest : public ::testing::Test {
 protected:
  testing::TempDirectory dir_;
  // Declared before the saver that is made with it, so it is built first and destroyed last.
  exception::ExceptionCarrier carrier_{1024};
  std::shared_ptr<SaveBackground> saver_ = SaveBackground::make("SaveBackgroundTest", carrier_, "");

  FileFormatProperties csv(int32_t mode = FileFormatProperties::kSingle, std::string locale = "C") const {
    FileFormatProperties p(FileFormatProperties::kCsv, ";", std::move(locale), dir_.path().string());
    p.mode = mode;
    return p;
  }
  // Runs also for savers that were never started or that the test has stopped already, so stop()
  // must accept both.
  void TearDown() override { saver_->stop(); }
};

// Two of the four nodes get files: /dev8 and /DEV9, a device prefix in small or capital letters
// followed by its number. /sweep is no device, and /device8 merely begins like one.
TEST_F(SaveBackgroundTest, JobsAreWrittenInOrderOnTheSaversThreadKeepingDeviceNodesOnly) {
  for (const char* name : {"first", "second"}) {
    CoreNodeTree tree;
    tree.emplace("/dev8/dios/0/input", timedNode({1}));
    tree.emplace("/DEV9/dios/0/input", timedNode({2}));
    tree.emplace("/sweep/averaging/count", timedNode({3}));
    tree.emplace("/device8/x", timedNode({4}));
    // The saver is not running yet, so the returned value equals the queue's length with the new
    // job: 1, then 2.
    EXPECT_EQ(saver_->enqueue(tree, name, csv(), "sweeper", "BRALOLI"), std::string(name) == "first" ? 1u : 2u);
    // The data moved into the job; the caller's nodes are empty.
    EXPECT_EQ(tree.find("/dev8/dios/0/input")->second->chunkCount(), 0u);
  }
  EXPECT_EQ(saver_->pendingCount(), 2u);
  saver_->start();
  // The files are checked right after this wait, so a job may leave the count only when it is
  // written, not when the thread takes it up.
  ASSERT_TRUE(testing::eventually([&] { return saver_->pendingCount() == 0; }));
  EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"first_000", "second_000"}));
  EXPECT_EQ(entries(dir_.path() / "first_000"),
            (std::vector<std::string>{"DEV9_dios_0_input_00000.csv", "dev8_dios_0_input_00000.csv", "structure.xml"}));
  // Not strictly less: two files written in quick succession can get the same time from the file
  // system.
  EXPECT_LE(fs::last_write_time(dir_.path() / "first_000" / "structure.xml"),
            fs::last_write_time(dir_.path() / "second_000" / "structure.xml"));
}

// The tree's one node is no device node, so nothing remains to write and not even a save directory
// appears.
TEST_F(SaveBackgroundTest, AJobWithoutDeviceDataWritesNothingAndIsDone) {
  CoreNodeTree tree = testing::treeOf("/sweep/averaging/count", timedNode({1}));
  saver_->enqueue(tree, "params", csv(), "sweeper", "");
  saver_->start();
  ASSERT_TRUE(testing::eventually([&] { return saver_->pendingCount() == 0; }));
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{});
}

TEST_F(SaveBackgroundTest, AFailedJobIsReportedAndCountsAsDone) {
  test::LogCapture log;
  CoreNodeTree tree = testing::treeOf("/dev8/dios/0/input", timedNode({1}));
  // The locale does not exist, which makes this job fail. The job queued behind it shows that the
  // saver's thread survives the failure and goes on.
  saver_->enqueue(tree, "failing", csv(FileFormatProperties::kSingle, "xx_YY.nowhere"), "sweeper", "");
  CoreNodeTree next = testing::treeOf("/dev8/dios/0/input", timedNode({2}));
  saver_->enqueue(next, "after", csv(), "sweeper", "");
  saver_->start();
  ASSERT_TRUE(testing::eventually([&] { return saver_->pendingCount() == 0; }));
  EXPECT_EQ(log.count("std::exception: "), 1u);
  EXPECT_EQ(log.count("bad locale name 'xx_YY.nowhere'"), 1u);
  EXPECT_TRUE(fs::exists(dir_.path() / "after_000" / "dev8_dios_0_input_00000.csv"));
  // The failure is kept for the module's caller, once, as an exception of the library.
  const std::exception_ptr failure = saver_->takeFailure();
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { std::rethrow_exception(failure); }),
            "bad locale name 'xx_YY.nowhere'");
  // Taking the failure clears it, so a second call returns null.
  EXPECT_EQ(saver_->takeFailure(), nullptr);
}

// The saver is never started before the checks, so the pending counts depend on the queueing
// alone.
TEST_F(SaveBackgroundTest, IncrementalJobsTakeTheNewerChunksAndAreCappedAtTwoHundredAndOne) {
  auto node = timedNode({10, 20});
  CoreNodeTree tree = testing::treeOf("/dev8/dios/0/input", node);
  EXPECT_EQ(saver_->enqueueLimited(tree, "inc", csv(FileFormatProperties::kStartSeries), "", ""), 1u);
  // Nothing new: the job holds no node at all.
  EXPECT_EQ(saver_->enqueueLimited(tree, "inc", csv(FileFormatProperties::kContinueSeries), "", ""), 2u);
  node->growBy(1);
  node->chunks().back()->samples = {CoreDioSample{}};
  node->chunks().back()->header->created_timestamp = 30;
  EXPECT_EQ(saver_->enqueueLimited(tree, "inc", csv(FileFormatProperties::kContinueSeries), "", ""), 3u);

  test::LogCapture log;
  // With the 3 jobs above these make 3 + 198 = 201. The next incremental job would be number 202,
  // so the oldest is dropped and the count stays at 201.
  for (int k = 0; k < 198; ++k) saver_->enqueueLimited(tree, "inc", csv(FileFormatProperties::kContinueSeries), "", "");
  EXPECT_EQ(saver_->pendingCount(), 201u);  // the cap is not reached yet
  EXPECT_EQ(log.count("Dropping oldest save request"), 0u);
  saver_->enqueueLimited(tree, "inc", csv(FileFormatProperties::kContinueSeries), "", "");
  EXPECT_EQ(saver_->pendingCount(), 201u);
  EXPECT_TRUE(log.contains(logging::Severity::warning,
                           "Saving cannot keep up with the volume of data. Dropping oldest save request"));
  // Single saves are never capped.
  for (int k = 0; k < 5; ++k) saver_->enqueueLimited(tree, "single", csv(), "", "");
  // 201 + 5: the single saves go beyond the cap and push out no job.
  EXPECT_EQ(saver_->pendingCount(), 206u);
}

// The first job takes the chunks of 10 and 20, the second the chunk of 30, and the third finds
// nothing newer.
TEST_F(SaveBackgroundTest, IncrementalSavesWriteEachChunkOnce) {
  auto node = timedNode({10, 20});
  CoreNodeTree tree = testing::treeOf("/dev8/dios/0/input", node);
  saver_->enqueueLimited(tree, "inc", csv(FileFormatProperties::kStartSeries), "", "");
  node->growBy(1);
  CoreDioSample s;
  s.timestamp = 30;
  node->chunks().back()->samples = {s};
  node->chunks().back()->header->created_timestamp = 30;
  saver_->enqueueLimited(tree, "inc", csv(FileFormatProperties::kContinueSeries), "", "");
  saver_->enqueueLimited(tree, "inc", csv(FileFormatProperties::kContinueSeries), "", "");
  saver_->start();
  ASSERT_TRUE(testing::eventually([&] { return saver_->pendingCount() == 0; }));
  // The jobs share one directory and one file. Each of the two jobs with data adds its own column
  // line, the third adds nothing, and the chunk number runs on to 2 instead of starting again at
  // 0.
  EXPECT_EQ(testing::readFile(dir_.path() / "inc_autosave_000" / "dev8_dios_0_input_00000.csv"),
            "chunk;timestamp;bits\r\n0;10;0\r\n1;20;0\r\nchunk;timestamp;bits\r\n2;30;0\r\n");
}

TEST_F(SaveBackgroundTest, SavesOfNodesWithoutChunksAreQueued) {
  CoreNodeTree tree = testing::treeOf("/dev8/dios/0/input", timedNode({}));
  EXPECT_EQ(saver_->enqueueLimited(tree, "empty", csv(), "", ""), 1u);
}

// The three jobs have the same name and differ in the index of their directories.
TEST_F(SaveBackgroundTest, QueuedJobsAreWrittenWhenTheSaverStops) {
  for (int k = 0; k < 3; ++k) {
    CoreNodeTree tree = testing::treeOf("/dev8/dios/0/input", timedNode({1}));
    saver_->enqueue(tree, "job", csv(), "", "");
  }
  // Stopped right after its start: whatever its steps did not write, its exit writes.
  saver_->start();
  saver_->stop();
  // No wait is needed here: stop() returns after the queue has been written.
  EXPECT_EQ(saver_->pendingCount(), 0u);
  EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"job_000", "job_001", "job_002"}));
}

// Uses its own saver instead of the fixture's, whose TearDown would stop it. This one is neither
// started nor stopped, and the end of the inner block destroys it while the log capture still
// listens.
TEST(SaveBackground, JobsLeftWhenTheSaverIsDestroyedAreReported) {
  testing::TempDirectory dir;
  exception::ExceptionCarrier carrier(16);
  test::LogCapture log;
  {
    auto saver = SaveBackground::make("SaveBackgroundSweeper", carrier, "");
    for (int k = 0; k < 2; ++k) {
      CoreNodeTree tree = testing::treeOf("/dev8/dios/0/input", timedNode({1}));
      saver->enqueue(tree, "never", FileFormatProperties(FileFormatProperties::kCsv, ";", "C", dir.path().string()), "",
                     "");
    }
  }
  EXPECT_TRUE(log.contains(logging::Severity::error,
                           "Background saver SaveBackgroundSweeper stopped with 2 save requests not written."));
}

}  // namespace
}  // namespace vexal
