// The scope module made by name through an API session, against the simulated data server, which
// sends scope shots and quantum-analyzer scope records on request.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connection/ClientConnection.h"
#include "modules/kinds/ModuleKinds.h"
#include "nodes/qvData.h"
#include "session/ApiSession.h"
#include "support/LogCapture.h"
#include "support/ModuleSteps.h"
#include "support/ScopedEnv.h"
#include "support/SimServerFixture.h"
#include "support/SubscriptionRequests.h"

namespace vexal {
namespace {

// The same path serves as the subscription, as the target of the shots and as the key under which
// `read` looks for the node, so the three cannot drift apart.
constexpr const char* kWave = "/dev1234/scopes/0/wave";

/// The samples of a shot of encoding 2 or 6 as the simulated server makes them (channel 0 only).
int16_t shotSample(uint64_t i) { return static_cast<int16_t>(((static_cast<int64_t>(i) * 13) % 65536) - 32768); }

// Each test gets its own server, session and module. The tests subscribe and execute first and
// request shots after that. They then wait on the module's "records" count before reading, because
// the module fills its records on its own while the test goes on.
class ScopeModuleTest : public test::SimServerFixture {
 protected:
  void SetUp() override { open(QV_API_VERSION_6); }
  // The session ends before the server it is connected to, and `home_` goes last, so HOME is still
  // the temporary directory while both shut down.
  void TearDown() override {
    session_.reset();
    SimServerFixture::TearDown();
    home_.reset();
  }

  // HOME is set before the server and session are made, so both start with an empty directory.
  // `mkdtemp` writes the final name over the X's, which is why `home` is a mutable string. A
  // failed assertion leaves only this function, so it has to stay the last call in `SetUp`.
  void open(QVAPIVersion_enum level) {
    std::string home = "/tmp/vexal_scope_XXXXXX";
    ASSERT_NE(::mkdtemp(home.data()), nullptr);
    home_ = std::make_unique<test::ScopedEnv>("HOME", home.c_str());
    start({});
    session_ = std::make_unique<ApiSession>();
    session_->openSession("127.0.0.1", port_, binmsgConnectionFactory(), level, "");
    module_ = makeModuleByName(*session_, "scopeModule");
  }

  /// A shot of at least two frames (by default 256 samples in frames of 128).
  void shot(boost::json::object parameters) {
    // Defaults fill in only what the caller left out. 64 dwords are 256 bytes or 128 samples of 16
    // bits, so 256 samples make two frames.
    if (!parameters.contains("length")) parameters["length"] = 256;
    if (!parameters.contains("dwords")) parameters["dwords"] = 64;
    // Set after the caller's values, so the command and the path are the same for every shot.
    parameters["cmd"] = "scope_shot";
    parameters["path"] = kWave;
    control(parameters);
  }

  // The condition is tested before the clock, so one that already holds returns without a sleep,
  // and one that comes true during the last sleep still counts.
  template <typename Condition>
  bool waitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Compares with >= because several records can arrive between two polls, and a test for equality
  // could miss its moment.
  bool waitForRecords(int64_t n) {
    return waitFor([&] { return session_->getModuleInt(module_, "records") >= n; });
  }

  /// The records of one read of the scope path: one wave per chunk.
  std::vector<CoreScopeWave> read(std::vector<std::shared_ptr<ChunkHeader>>* headers = nullptr) {
    CoreNodeTree tree;
    session_->readModuleInto(module_, tree);
    std::vector<CoreScopeWave> records;
    const auto found = tree.find(kWave);
    // A missing path means that the module had nothing to hand over; tests rely on the empty
    // result to show that a read took everything.
    if (found == tree.end()) return records;
    // The cast to a reference throws `std::bad_cast` if the node holds another sample type, which
    // fails the test.
    auto& node = dynamic_cast<qvData<CoreScopeWave>&>(*found->second);
    for (const auto& chunk : node.chunks()) {
      // With one wave per chunk, `headers` and the returned records share their index.
      EXPECT_EQ(chunk->samples.size(), 1u);
      records.insert(records.end(), chunk->samples.begin(), chunk->samples.end());
      if (headers) headers->push_back(chunk->header);
    }
    return records;
  }

  std::unique_ptr<ApiSession> session_;
  // The handle has a meaning only within `session_`, and `open` sets both together.
  uint64_t module_ = 0;
  test::LogCapture logs_;

 private:
  // Held by pointer because the directory name is known only in `open`, and so that `TearDown` can
  // end it at a chosen point.
  std::unique_ptr<test::ScopedEnv> home_;
};

TEST_F(ScopeModuleTest, ShotOfSeveralBlocksPassesThroughAsOneRecord) {
  session_->setModuleInt(module_, "mode", 0);
  session_->subscribeModule(module_, kWave);
  session_->executeModule(module_);
  // More samples than one event holds: the connection delivers the shot in two blocks.
  const uint64_t length = 16384 * 153;
  // 8192 dwords hold 16384 samples of 16 bits, so the length of 16384 * 153 fills exactly 153
  // frames.
  shot({{"encoding", 2}, {"channels", 1}, {"length", length}, {"dwords", 8192}, {"frames_per_message", 8}});
  ASSERT_TRUE(waitForRecords(1));
  EXPECT_DOUBLE_EQ(session_->moduleProgress(module_), 1.0);
  std::vector<std::shared_ptr<ChunkHeader>> headers;
  const auto records = read(&headers);
  ASSERT_EQ(records.size(), 1u);
  const CoreScopeWave& record = records[0];
  EXPECT_EQ(record.totalsamples, length);
  EXPECT_EQ(record.samplecount, length);
  EXPECT_EQ(record.sampleformat, 0);
  ASSERT_EQ(record.int16Samples.size(), length);
  // The stride of 9973 is odd and so shares no factor with the frame length of 16384: the 252
  // samples checked all lie at different places in their frames. For i = 9973, 129649 mod 65536 is
  // 64113, which gives 31345.
  for (uint64_t i = 0; i < length; i += 9973) ASSERT_EQ(record.int16Samples[i], shotSample(i)) << i;
  // The stride does not land on the last sample, so the end of the second block is checked
  // separately.
  EXPECT_EQ(record.int16Samples[length - 1], shotSample(length - 1));
  EXPECT_TRUE(headers[0]->isFinished());
  // The completed record left the module with the read.
  EXPECT_TRUE(read().empty());
}

TEST_F(ScopeModuleTest, InterleavedChannelsAreAveragedPerSegment) {
  // With weight 1 the expected values below are those of a single shot, with no share of earlier
  // ones.
  session_->setModuleInt(module_, "averager/weight", 1);
  session_->subscribeModule(module_, kWave);
  session_->executeModule(module_);
  for (uint32_t segment = 0; segment < 2; ++segment)
    shot({{"encoding", 6},
          {"channels", 3},
          {"length", 64},
          {"dwords", 32},
          {"segment", segment},
          {"total_segments", 2},
          {"gain0", 0.5},
          {"gain1", 0.25}});
  // Two shots are sent, but they are the two segments of one record, so only one is awaited.
  ASSERT_TRUE(waitForRecords(1));
  const auto records = read();
  ASSERT_EQ(records.size(), 1u);
  const CoreScopeWave& record = records[0];
  // Two segments of 64 samples for each channel; the 256 floats below are these 128 for both
  // channels.
  EXPECT_EQ(record.totalsamples, 128u);
  EXPECT_EQ(record.sampleformat, 2);
  ASSERT_EQ(record.floatSamples.size(), 256u);
  // Channel 0 takes the even samples, channel 1 the odd ones; each scaled by its gain over full scale.
  for (uint64_t j = 0; j < 64; ++j) {
    // The output holds channel 0 in 0 to 127 and channel 1 from 128 on, and the loop covers the
    // first segment of each. For j = 1, a = 2 gives (26 - 32768) * 0.5 / 32768, about -0.4996, and
    // b = 3 gives (1039 - 32768) * 0.25 / 32768, about -0.2421.
    const auto a = static_cast<int64_t>(2 * j), b = static_cast<int64_t>(2 * j + 1);
    EXPECT_FLOAT_EQ(record.floatSamples[j], static_cast<float>(((a * 13) % 65536) - 32768) * (0.5f / 32768.0f)) << j;
    EXPECT_FLOAT_EQ(record.floatSamples[128 + j],
                    static_cast<float>(((b * 13 + 1000) % 65536) - 32768) * (0.25f / 32768.0f))
        << j;
  }
}

TEST_F(ScopeModuleTest, HistoryBoundsTheRecordsAndRecordsCountsThem) {
  session_->setModuleInt(module_, "mode", 0);
  session_->setModuleInt(module_, "historylength", 2);
  session_->subscribeModule(module_, kWave);
  session_->executeModule(module_);
  for (int n = 0; n < 4; ++n) shot({{"sequence", n + 1}});
  // "records" goes on counting past the history length: it reaches 4 although only the newest two
  // records, 3 and 4, are still there to read.
  ASSERT_TRUE(waitForRecords(4));
  EXPECT_EQ(session_->getModuleInt(module_, "records"), 4);
  const auto records = read();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].sequencenumber, 3u);
  EXPECT_EQ(records[1].sequencenumber, 4u);
}

TEST_F(ScopeModuleTest, RecordsBetweenTwoReadsAreChunksThatReadersAndWritersTakeEach) {
  session_->setModuleInt(module_, "mode", 0);
  session_->subscribeModule(module_, kWave);
  session_->executeModule(module_);
  for (int n = 0; n < 3; ++n) shot({{"sequence", n + 1}});
  ASSERT_TRUE(waitForRecords(3));
  CoreNodeTree tree;
  // Read directly instead of through `read`, which returns only the waves and drops the node whose
  // mark and chunk count are checked here.
  session_->readModuleInto(module_, tree);
  const auto found = tree.find(kWave);
  ASSERT_NE(found, tree.end());
  const qvNode& node = *found->second;
  // The mark that tells the Python conversion and the file writers to take every chunk, not the last.
  EXPECT_TRUE(node.multiChunk());
  ASSERT_EQ(node.chunkCount(), 3u);
  EXPECT_TRUE(read().empty());
}

TEST_F(ScopeModuleTest, RangedParametersKeepTheirValueOutsideTheRange) {
  struct Case {
    const char* path;
    int64_t good;
    int64_t bad;
  };
  // Each good value is set first, so the later value outside the range has something to leave in
  // place. The last case uses "mode" again to check the lower end: 0 replaces the 3 of the first
  // case, and -1 then leaves the 0.
  for (const Case& c :
       {Case{"mode", 3, 5}, Case{"averager/resamplingmode", 1, 2}, Case{"fft/window", 18, 19}, Case{"mode", 0, -1}}) {
    session_->setModuleInt(module_, c.path, c.good);
    // A value outside the range raises no error; it is seen only by reading the parameter back.
    session_->setModuleInt(module_, c.path, c.bad);
    EXPECT_EQ(session_->getModuleInt(module_, c.path), c.good) << c.path;
  }
}

TEST_F(ScopeModuleTest, LastReplaceKeepsReturningTheLastRecord) {
  session_->setModuleInt(module_, "mode", 0);
  session_->setModuleInt(module_, "lastreplace", 1);
  session_->subscribeModule(module_, kWave);
  session_->executeModule(module_);
  shot({{"sequence", 7}});
  ASSERT_TRUE(waitForRecords(1));
  // No shot is sent between the two reads, so the second can only return the record that the first
  // already returned.
  for (int n = 0; n < 2; ++n) {
    const auto records = read();
    ASSERT_EQ(records.size(), 1u) << n;
    EXPECT_EQ(records[0].sequencenumber, 7u);
  }
}

TEST_F(ScopeModuleTest, NothingIsRecordedBeforeExecuteAndAFinishedModuleHandsOverEverything) {
  session_->setModuleInt(module_, "mode", 0);
  session_->subscribeModule(module_, kWave);
  // The subscription must have reached the server before the shot is sent. Otherwise the shot
  // would go to nobody, and the zero records below would prove nothing about execute.
  ASSERT_TRUE(waitFor([&] { return !test::subscriptionRequests(events("request"), kWave).empty(); }));
  shot({});
  // The shot is in the module's socket, and the module has taken whole steps since.
  ASSERT_TRUE(waitFor([&] { return sentEverything(); }));
  test::letStepsPass(*session_, module_, "mode", 3);
  EXPECT_EQ(session_->getModuleInt(module_, "records"), 0);
  EXPECT_TRUE(read().empty());

  session_->executeModule(module_);
  shot({{"sequence", 2}});
  shot({{"sequence", 3}});
  ASSERT_TRUE(waitForRecords(2));
  session_->finishModule(module_);
  // Finishing sets "records" back to 0, yet the two records stay readable. The wait makes sure
  // that the module has acted on the finish before the read.
  ASSERT_TRUE(waitFor([&] { return session_->getModuleInt(module_, "records") == 0; }));
  EXPECT_EQ(session_->moduleProgress(module_), 0.0);
  // Two, not three: the shot sent before execute is not kept for later.
  EXPECT_EQ(read().size(), 2u);
  EXPECT_TRUE(read().empty());
}

TEST_F(ScopeModuleTest, ClearHistoryErasesTheRecordsWhileRunning) {
  session_->setModuleInt(module_, "mode", 0);
  // With "lastreplace" on, a last record that was kept would come back with every read, so the
  // empty read below shows that clearing erased that one too.
  session_->setModuleInt(module_, "lastreplace", 1);
  session_->subscribeModule(module_, kWave);
  session_->executeModule(module_);
  shot({});
  ASSERT_TRUE(waitForRecords(1));
  session_->setModuleInt(module_, "clearhistory", 1);
  // The module puts the parameter back to 0 when it has cleared, so waiting for that keeps the
  // read from overtaking the erasure.
  ASSERT_TRUE(waitFor([&] { return session_->getModuleInt(module_, "clearhistory") == 0; }));
  EXPECT_TRUE(read().empty());
}

TEST_F(ScopeModuleTest, QuantumAnalyzerRecordsBecomeIAndQTraces) {
  session_->setModuleInt(module_, "averager/weight", 1);
  session_->subscribeModule(module_, kWave);
  session_->executeModule(module_);
  boost::json::array pairs;
  for (int i = 0; i < 8; ++i) pairs.push_back(boost::json::array{4 * i, -2 * i});
  control({{"cmd", "scope_vector"},
           {"path", kWave},
           {"pairs", pairs},
           {"segments", 2},
           {"scaling", 0.5},
           {"frame_bytes", 40},
           {"sample_ts", 9000}});
  ASSERT_TRUE(waitForRecords(1));
  std::vector<std::shared_ptr<ChunkHeader>> headers;
  const auto records = read(&headers);
  ASSERT_EQ(records.size(), 1u);
  std::vector<float> expected;
  for (int i = 0; i < 8; ++i) expected.push_back(2.0f * i);
  for (int i = 0; i < 8; ++i) expected.push_back(-1.0f * i);
  EXPECT_EQ(std::vector<float>(records[0].floatSamples.begin(), records[0].floatSamples.end()), expected);
  EXPECT_EQ(records[0].timestamp, 9000u);
  // Eight pairs in two segments give a grid of two rows with four columns.
  EXPECT_EQ(headers[0]->grid_rows, 2u);
  EXPECT_EQ(headers[0]->grid_columns, 4u);
}

// Overrides `SetUp` instead of calling `open` again, so the session is opened just once, at the
// first API level.
class ScopeModuleLevelOneTest : public ScopeModuleTest {
 protected:
  void SetUp() override { open(QV_API_VERSION_1); }
};

TEST_F(ScopeModuleLevelOneTest, FirstVersionShotsTakeTheDeviceTimeRead) {
  // The device's clock node, as an instrument of this age has it.
  control({{"cmd", "add"}, {"path", "/dev1234/status/time"}, {"kind", "int"}, {"value", 5000}});
  session_->setModuleInt(module_, "mode", 0);
  session_->subscribeModule(module_, kWave);
  session_->executeModule(module_);
  // 64 samples are 128 bytes, far below 512 dwords, so each shot fits into a single frame.
  for (int n = 0; n < 3; ++n) shot({{"length", 64}, {"dwords", 512}, {"sequence", n + 1}});
  ASSERT_TRUE(waitForRecords(3));
  const auto records = read();
  ASSERT_EQ(records.size(), 3u);
  for (uint64_t n = 0; n < 3; ++n) {
    // The expected time starts at the node's 5000 and rises by one with each shot, and all three
    // stamps of a record carry the same value.
    EXPECT_EQ(records[n].timestamp, 5000 + n) << n;
    EXPECT_EQ(records[n].firstsampletimestamp, 5000 + n) << n;
    EXPECT_EQ(records[n].triggertimestamp, 5000 + n) << n;
  }
}

}  // namespace
}  // namespace vexal
