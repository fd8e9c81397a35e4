// Client session polling: node trees by lower-case path, poll flags, device clocks and stamping.
#include <gtest/gtest.h>

#include "nodes/NodeFactory.h"
#include "nodes/qvData.h"
#include "session/NodeKind.h"
#include "session/SessionFixture.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

using test::event;
using test::FakeNode;
using test::SessionFixture;

class Polling : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    fake().doubles["/dev1234/system/properties/timebase"] = 1.0 / 60e6;
    fake().doubles["/qv/clockbase"] = 1e6;
    session_->connect();
    fake().calls.clear();
  }
  static const FakeNode& node(const CoreNodeTree& tree, const std::string& key) {
    const auto found = tree.find(key);
    if (found == tree.end()) throw std::runtime_error("no node " + key);
    return static_cast<const FakeNode&>(*found->second);
  }
};

TEST_F(Polling, RecordingTimeMustBePositive) {
  session_->enableLogging(LOG_ALL, file("log.txt"));
  for (double t : {0.0, -1.0}) {
    try {
      session_->poll(t, 10, 0);
      ADD_FAILURE();
    } catch (const QVException& e) {
      EXPECT_STREQ(e.what(), "Recording time must be positive.");
    }
  }
  EXPECT_TRUE(fake().calls.empty());
  EXPECT_EQ(logText(), "");
}

TEST_F(Polling, NothingArrivingGivesAnEmptyTreeAfterTheRecordingTime) {
  const int64_t start = nowNs_;
  const CoreNodeTree tree = session_->poll(0.5, 100, 0);
  EXPECT_TRUE(tree.empty());
  EXPECT_EQ(fake().count("poll"), 5u);
  EXPECT_LE(nowNs_ - start, 600'000'000);
}

TEST_F(Polling, EventsOfOnePathEndInOneLowerCaseNodeWithTheFlags) {
  fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/DEV1234/demods/0/SAMPLE", {10, 20}),
                   event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1234/demods/0/sample", {30})};
  const CoreNodeTree tree = session_->poll(0.05, 10, POLL_FILL | POLL_THROW | POLL_DETECT);
  ASSERT_EQ(tree.size(), 1u);
  const FakeNode& demod = node(tree, "/dev1234/demods/0/sample");
  EXPECT_EQ(demod.timestamps(), (std::vector<uint64_t>{10, 20, 30}));
  EXPECT_TRUE(demod.fill && demod.throwOnLoss && demod.detect);
  EXPECT_EQ(demod.timeBase(), 1.0 / 60e6);
  EXPECT_EQ(fake().count("getDoubleData"), 1u);  // one time-base read per base
}

TEST_F(Polling, EventsOfAlternatingPathsAndSpellingsFindTheirOwnNodes) {
  CoreNodeTree tree;
  fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1234/demods/0/sample", {10}),
                   event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1234/demods/1/sample", {11}),
                   event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/DEV1234/demods/0/sample", {20}),
                   event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/DEV1234/demods/0/sample", {30}),
                   event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1234/demods/1/SAMPLE", {21})};
  session_->pollInto(0.05, 10, tree, 0);
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(node(tree, "/dev1234/demods/0/sample").timestamps(), (std::vector<uint64_t>{10, 20, 30}));
  EXPECT_EQ(node(tree, "/dev1234/demods/1/sample").timestamps(), (std::vector<uint64_t>{11, 21}));
  // Nodes size their storage for the recording time of the poll that feeds them.
  EXPECT_EQ(node(tree, "/dev1234/demods/1/sample").expectedWindow(), 0.05);
}

TEST_F(Polling, SettingsAreStampedWithTheirDeviceClock) {
  fake().events = {event(QV_VALUE_TYPE_DOUBLE_DATA, "/dev1234/sigouts/0/on", {0}),
                   event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1234/demods/0/sample", {500, 777}),
                   event(QV_VALUE_TYPE_DOUBLE_DATA, "/dev1234/sigouts/1/on", {0}),
                   event(QV_VALUE_TYPE_DOUBLE_DATA, "/session/x/y", {0})};
  fake().doubles["/qv/clockbase"] = 1e6;
  const CoreNodeTree tree = session_->poll(0.1, 10, 0);
  EXPECT_EQ(node(tree, "/dev1234/sigouts/0/on").timestamps(), std::vector<uint64_t>{1});
  EXPECT_EQ(node(tree, "/dev1234/sigouts/1/on").timestamps(), std::vector<uint64_t>{777});
  EXPECT_EQ(node(tree, "/session/x/y").timestamps(), std::vector<uint64_t>{1});
  EXPECT_FALSE(node(tree, "/dev1234/sigouts/0/on").fill);
}

TEST_F(Polling, VectorNodeStaysInTheSessionButOnlyDataLeaves) {
  fake().events = {event(QV_VALUE_TYPE_VECTOR_DATA, "/dev1234/awgs/0/waveform/waves/0", {0})};
  EXPECT_TRUE(session_->poll(0.02, 10, 0).empty());  // a part that completes no vector
  fake().events = {event(QV_VALUE_TYPE_VECTOR_DATA, "/dev1234/awgs/0/waveform/waves/0", {1})};
  const CoreNodeTree second = session_->poll(0.02, 10, 0);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(node(second, "/dev1234/awgs/0/waveform/waves/0").timestamps().size(), 1u);
  EXPECT_TRUE(session_->poll(0.02, 10, 0).empty());
  // The node was made once: its time base was read for the first event only.
  EXPECT_EQ(fake().count("getDoubleData"), 1u);
}

TEST_F(Polling, StartAlignmentCutsStreamsToTheLaterStartOnce) {
  fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1234/demods/0/sample", {100, 110, 120}),
                   event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1234/demods/1/sample", {112, 122}),
                   event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1234/demods/0/sample", {130}),
                   event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1234/demods/1/sample", {132})};
  const CoreNodeTree tree = session_->poll(0.1, 10, POLL_ALIGN_START);
  // Aligned once both held data: demod 0 dropped what lay before 112; later data is left alone.
  EXPECT_EQ(node(tree, "/dev1234/demods/0/sample").timestamps(), (std::vector<uint64_t>{120, 130}));
  EXPECT_EQ(node(tree, "/dev1234/demods/1/sample").timestamps(), (std::vector<uint64_t>{112, 122, 132}));
}

TEST_F(Polling, PollIntoAlignsAgainWhenANewStreamJoins) {
  CoreNodeTree tree;
  fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1234/demods/0/sample", {100, 110, 120})};
  session_->pollInto(0.005, 10, tree, POLL_ALIGN_START);
  fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1234/demods/1/sample", {115, 125})};
  session_->pollInto(0.005, 10, tree, POLL_ALIGN_START);
  EXPECT_EQ(node(tree, "/dev1234/demods/0/sample").timestamps(), (std::vector<uint64_t>{120}));
  EXPECT_EQ(node(tree, "/dev1234/demods/1/sample").timestamps(), (std::vector<uint64_t>{115, 125}));
}

TEST_F(Polling, WithoutTheAlignFlagNothingIsCut) {
  fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1234/demods/0/sample", {100, 110}),
                   event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1234/demods/1/sample", {112})};
  const CoreNodeTree tree = session_->poll(0.1, 10, 0);
  EXPECT_EQ(node(tree, "/dev1234/demods/0/sample").timestamps(), (std::vector<uint64_t>{100, 110}));
}

TEST_F(Polling, APollLetsItsWaitsGatherUntilItsEndAndTakesWhatWasReceivedBy) {
  // The connection received three messages in the poll's last wait; the first ended that wait.
  const std::string path = "/dev1234/demods/0/sample";
  fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, {60})};
  fake().received = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, {120}), event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, {180})};
  CoreNodeTree tree = session_->poll(0.05, 10, 0);
  EXPECT_EQ(node(tree, path).timestamps(), (std::vector<uint64_t>{60, 120, 180}));
  ASSERT_FALSE(fake().gathers.empty());
  // Each call may gather only until the deadline: as far as it lies ahead of the call.
  EXPECT_EQ(fake().gathers.front(), 50'000'000);
  for (size_t i = 1; i < fake().gathers.size(); ++i) {
    EXPECT_GT(fake().gathers[i], 0);
    EXPECT_EQ(fake().gathers[i - 1] - fake().gathers[i], 10'001'000) << "the clock moved by one call";
  }

  // A caller's tree the same way; a single event waits for no stretch of time.
  fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, {240})};
  fake().received = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, {300})};
  session_->pollInto(0.05, 10, tree, 0);
  EXPECT_EQ(node(tree, path).timestamps(), (std::vector<uint64_t>{60, 120, 180, 240, 300}));
  fake().gathers.clear();
  fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, {360})};
  EXPECT_FALSE(session_->pollEvent(5)->empty());
  EXPECT_TRUE(fake().gathers.empty());
}

TEST_F(Polling, PollIntoStampsAgainstTheDeviceClock) {
  test::LogCapture records;
  CoreNodeTree tree;
  fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1234/demods/0/sample", {40})};
  session_->pollInto(0.005, 10, tree, 0);
  // Last chunk time stamp equal to the clock (40): the clock moves to 41 and stamps the node.
  fake().events = {event(QV_VALUE_TYPE_DOUBLE_DATA, "/dev1234/a", {40})};
  session_->pollInto(0.005, 10, tree, 0);
  EXPECT_EQ(node(tree, "/dev1234/a").timestamps(), std::vector<uint64_t>{41});
  // Greater than the clock: an inversion record, stamped with the clock.
  fake().events = {event(QV_VALUE_TYPE_DOUBLE_DATA, "/dev1234/b", {90})};
  session_->pollInto(0.005, 10, tree, 0);
  EXPECT_EQ(node(tree, "/dev1234/b").timestamps(), std::vector<uint64_t>{41});
  EXPECT_TRUE(records.contains(logging::Severity::status, "Timestamp inversion on path /dev1234/b"));
  // No device level and not under /qv/: stamped 1.
  fake().events = {event(QV_VALUE_TYPE_DOUBLE_DATA, "/session/x", {5})};
  session_->pollInto(0.005, 10, tree, 0);
  EXPECT_EQ(node(tree, "/session/x").timestamps(), std::vector<uint64_t>{1});
}

TEST_F(Polling, PollIntoChecksRepliesAndAcceptsZeroRecordingTime) {
  test::LogCapture records;
  CoreNodeTree tree;
  fake().events = {test::replies("/dev1234/demods/0/rate", {{6, 0, 77}})};
  session_->pollInto(0, 10, tree, 0);
  EXPECT_LE(fake().count("poll"), 1u);
  session_->pollInto(0.05, 10, tree, 0);
  EXPECT_TRUE(records.contains(logging::Severity::error,
                               "ASYNC: no request tracking with tag=77, cmd=6 on path '/dev1234/demods/0/rate'."));
  EXPECT_EQ(tree.count("/dev1234/demods/0/rate"), 0u) << "a reply is the tracker's, not node data";
}

TEST_F(Polling, RepliesNeverBecomeOrJoinTheNodeOfTheirPath) {
  // A tagged subscription is answered on the streamed path itself, before and amid its data.
  const std::string path = "/dev1234/demods/0/sample";
  session_->requestTracker().track(std::make_shared<TimeTracker>([this] { return nowNs_; }), 11, path, 5);
  fake().events = {test::replies(path, {{11, 0, 5}}), event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, {60, 120}),
                   test::replies(path, {{13, 0, 6}}), event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, {180})};
  const CoreNodeTree tree = session_->poll(0.1, 10, 0);
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_TRUE(isDemodSampleNode(node(tree, path)));
  EXPECT_EQ(node(tree, path).timestamps(), (std::vector<uint64_t>{60, 120, 180}));
  EXPECT_TRUE(session_->requestTracker().empty()) << "the tracked request was answered";

  CoreNodeTree caller;
  fake().events = {test::replies(path, {{11, 0, 7}}), event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, {240})};
  session_->pollInto(0.05, 10, caller, 0);
  EXPECT_EQ(node(caller, path).timestamps(), std::vector<uint64_t>{240});
}

TEST_F(Polling, EventOfAnotherValueTypeThanItsNodeIsDroppedWithAWarning) {
  test::LogCapture records;
  const std::string path = "/dev1234/demods/0/sample";
  fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, {60}), event(QV_VALUE_TYPE_DOUBLE_DATA, path, {7}),
                   event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, {120})};
  const CoreNodeTree tree = session_->poll(0.1, 10, 0);
  EXPECT_EQ(node(tree, path).timestamps(), (std::vector<uint64_t>{60, 120}));
  EXPECT_TRUE(records.contains(logging::Severity::warning, "Dropped an event of value type 1 on path " + path +
                                                               ": its node holds data of another type."));
}

TEST_F(Polling, PollEventGivesOneNodeOrTheNullNode) {
  session_->enableLogging(LOG_POLL_EVENT, file("log.txt"));
  const std::shared_ptr<qvNode> none = session_->pollEvent(5);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(dynamic_cast<FakeNode*>(none.get()), nullptr);
  fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/DEV1234/demods/0/sample", {3, 4})};
  const auto demod = std::dynamic_pointer_cast<FakeNode>(session_->pollEvent(5));
  ASSERT_TRUE(demod);
  EXPECT_EQ(demod->timestamps(), (std::vector<uint64_t>{3, 4}));
  EXPECT_EQ(demod->path(), "/dev1234/demods/0/sample");
  EXPECT_EQ(logText(), std::string("# Log sequence recorded on 2021/07/03 09:05:02\n\n# pollEvent 5\n# pollEvent 5\n"));
}

TEST_F(Polling, RecordingTimesBeyondTheClockRangeSaturateTheDeadline) {
  // 1e300 s lies beyond any 64-bit nanosecond deadline: the poll runs on (here until the connection
  // fails), it does not end at once on an overflowed deadline.
  fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1234/demods/0/sample", {1})};
  fake().onPoll = [this](uint32_t timeoutMs) {
    nowNs_ += int64_t{timeoutMs} * 1'000'000;
    if (fake().events.empty()) throw QVException("connection gone");
  };
  CoreNodeTree tree;
  EXPECT_THROW(session_->pollInto(1e300, 10, tree, 0), QVException);
  EXPECT_EQ(node(tree, "/dev1234/demods/0/sample").timestamps(), std::vector<uint64_t>{1});
  fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1234/demods/0/sample", {2})};
  EXPECT_THROW(session_->poll(1e300, 10, 0), QVException);
  // A recording time far below zero (pollInto takes any) ends before the first poll.
  fake().calls.clear();
  session_->pollInto(-1e300, 10, tree, 0);
  EXPECT_EQ(fake().count("poll"), 0u);
}

TEST_F(Polling, FailureWhileTurningEventsIntoNodesEndsThePollAndKeepsTheData) {
  fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1234/demods/0/sample", {1}),
                   event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev77/demods/0/sample", {2})};  // no time base
  EXPECT_THROW(session_->poll(0.05, 10, 0), QVException);
  const CoreNodeTree tree = session_->poll(0.01, 10, 0);
  EXPECT_EQ(node(tree, "/dev1234/demods/0/sample").timestamps(), std::vector<uint64_t>{1});
}

TEST_F(Polling, StreamsOfEquidistantValuesAreMarkedEquisampled) {
  fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1234/PIDS/0/stream/value", {1}),
                   event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1234/boxcars/1/sample", {1}),
                   event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1234/pids/0/stream/other", {1})};
  const CoreNodeTree tree = session_->poll(0.05, 10, 0);
  EXPECT_TRUE(node(tree, "/dev1234/pids/0/stream/value").equisampled());
  EXPECT_TRUE(node(tree, "/dev1234/boxcars/1/sample").equisampled());
  EXPECT_FALSE(node(tree, "/dev1234/pids/0/stream/other").equisampled());
}

TEST_F(Polling, RawEventIsHandedOverUnloggedAndUnconverted) {
  session_->enableLogging(LOG_ALL, file("log.txt"));
  fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/DEV1234/demods/0/sample", {9})};
  auto raw = std::make_unique<QVEvent>();
  session_->pollEventRaw(*raw, 7);
  EXPECT_EQ(raw->valueType, static_cast<uint32_t>(QV_VALUE_TYPE_DEMOD_SAMPLE));
  EXPECT_STREQ(raw->path, "/DEV1234/demods/0/sample");
  EXPECT_EQ(fake().calls, std::vector<std::string>{"poll 7"});
  EXPECT_EQ(logText(), "");
}

// Polls into real node containers, as callers of pollInto get them.
class PollingRealNodes : public Polling {
 protected:
  PollingRealNodes() {
    nodeFactory_ = [](const QVEvent& e, QVAPIVersion_enum level) { return makeNode(e, level); };
  }
};

TEST_F(PollingRealNodes, KeptTreePolledAgainRefillsTheStorageOfTheLastWindow) {
  // Samples 10 ms apart at the device's 60 MHz time base; the recording time holds five of them.
  const std::string path = "/dev1234/demods/0/sample";
  CoreNodeTree tree;
  fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/DEV1234/demods/0/sample", {600000, 1200000}),
                   event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, {1800000, 2400000})};
  session_->pollInto(0.05, 10, tree, POLL_DETECT);
  auto& demod = dynamic_cast<qvData<CoreDemodSample>&>(*tree.find(path)->second);
  auto stamps = [&demod] {
    std::vector<uint64_t> out;
    for (const auto& s : demod.lastDataChunk().samples) out.push_back(s.timestamp);
    return out;
  };
  EXPECT_EQ(stamps(), (std::vector<uint64_t>{600000, 1200000, 1800000, 2400000}));
  const CoreDemodSample* storage = demod.lastDataChunk().samples.data();

  tree.clearLastBuffers();
  fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, {3000000, 3600000}),
                   event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/Dev1234/Demods/0/Sample", {4200000})};
  session_->pollInto(0.05, 10, tree, POLL_DETECT);
  EXPECT_EQ(stamps(), (std::vector<uint64_t>{3000000, 3600000, 4200000}));
  EXPECT_EQ(demod.lastDataChunk().samples.data(), storage);
  EXPECT_FALSE(demod.lastDataChunk().dataLoss());
  EXPECT_EQ(demod.path(), path);
}

/// The demodulator samples' time stamps and loss flag of a poll's tree.
std::pair<std::vector<uint64_t>, bool> demodOf(const CoreNodeTree& tree, const std::string& path) {
  const auto found = tree.find(path);
  if (found == tree.end()) return {{}, false};
  const auto& chunk = dynamic_cast<const qvData<CoreDemodSample>&>(*found->second).lastDataChunk();
  std::vector<uint64_t> stamps;
  for (const auto& sample : chunk.samples) stamps.push_back(sample.timestamp);
  return {stamps, chunk.dataLoss()};
}

TEST_F(PollingRealNodes, ALossRaisesOnceAndItsSamplesComeWithTheNextPollUnderItsFlags) {
  // A hole after 30: 40 and 50 are missing; 60 and 70 confirm it.
  const std::string path = "/dev1234/demods/0/sample";
  fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, {10, 20, 30}),
                   event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, {60, 70}),
                   event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, {80, 90})};
  EXPECT_THROW(session_->poll(0.05, 10, POLL_THROW | POLL_DETECT), QVAPISampleLoss);
  // The poll that raised received the events up to the one that showed the loss; the rest waits.
  EXPECT_EQ(fake().events.size(), 1u);
  // The next poll, without any flag, raises nothing and returns every sample received, marked as lossy.
  fake().events.push_back(event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, {100}));
  EXPECT_EQ(demodOf(session_->poll(0.05, 10, 0), path),
            std::make_pair(std::vector<uint64_t>{10, 20, 30, 60, 70, 80, 90, 100}, true));
  // A poll after it starts afresh.
  fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, {110, 120})};
  EXPECT_EQ(demodOf(session_->poll(0.05, 10, POLL_THROW | POLL_DETECT), path),
            std::make_pair(std::vector<uint64_t>{110, 120}, false));
}

TEST_F(PollingRealNodes, SamplesLeftByARaisingPollJoinTheNextUnderThatPollsFlags) {
  const std::string path = "/dev1234/demods/0/sample";
  struct Case {
    const char* name;
    uint32_t nextFlags;
    std::vector<uint64_t> stamps;
    bool raises;
  };
  // The samples the raising poll left hold a loss (40, 50 missing); the next event brings another hole
  // (110 to 140 missing).
  const std::vector<Case> cases = {
      {"flags 0: appended as they come, nothing raised", 0, {10, 20, 30, 60, 70, 80, 90, 100, 150, 160}, false},
      {"FILL: the new hole filled, nothing raised",
       POLL_FILL,
       {10, 20, 30, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160},
       false},
      {"DETECT and THROW: the new hole raises",
       POLL_THROW | POLL_DETECT,
       {10, 20, 30, 60, 70, 80, 90, 100, 150, 160},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_->poll(0.01, 10, 0);  // empties the session's tree
    fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, {10, 20, 30}),
                     event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, {60, 70})};
    EXPECT_THROW(session_->poll(0.05, 10, POLL_THROW | POLL_DETECT), QVAPISampleLoss);
    fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, {80, 90, 100}),
                     event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, {150, 160})};
    if (c.raises) {
      EXPECT_THROW(session_->poll(0.05, 10, c.nextFlags), QVAPISampleLoss);
      EXPECT_EQ(demodOf(session_->poll(0.01, 10, 0), path), std::make_pair(c.stamps, true));
    } else {
      EXPECT_EQ(demodOf(session_->poll(0.05, 10, c.nextFlags), path), std::make_pair(c.stamps, true));
    }
  }
}

/// The records of demodulator samples at the given time stamps, their other fields a pattern.
std::vector<unsigned char> demodRecords(const std::vector<uint64_t>& stamps) {
  std::vector<unsigned char> records(stamps.size() * 64);
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    std::memcpy(records.data() + i * 64, &stamps[i], 8);
    for (std::size_t byte = 8; byte < 64; ++byte) records[i * 64 + byte] = static_cast<unsigned char>(i * 7 + byte);
  }
  return records;
}

/// Stamps 10 ms apart at the device's 60 MHz time base: samples `first` to `last`.
std::vector<uint64_t> stampsFrom(uint64_t first, uint64_t last) {
  std::vector<uint64_t> stamps;
  for (uint64_t i = first; i <= last; ++i) stamps.push_back(600000 * i);
  return stamps;
}

/// An event whose records the fake receives into the room the session's sink gives for them, as the
/// connection does with large node data, or into the event when it gives none. `count` is what the
/// head claims (0: the records' number); `*room` notes the room. With `cutOff` the records never
/// all arrive: no event comes.
std::function<void(QVEvent&)> receivedInPlace(test::FakeConnection& fake, uint32_t valueType, std::string path,
                                              std::vector<unsigned char> records, unsigned char** room,
                                              uint32_t count = 0, bool cutOff = false) {
  return [&fake, valueType, path, records, room, count, cutOff](QVEvent& e) {
    const std::size_t stride = test::recordStride(valueType);
    session_protocol::RecordsHead head;
    head.valueType = static_cast<uint16_t>(valueType);
    head.count = count != 0 ? count : static_cast<uint32_t>(records.size() / stride);
    head.path = path;
    head.recordBytes = records.size();
    head.first = records.data();
    head.firstBytes = std::min(records.size(), 2 * stride);
    *room = fake.recordSink != nullptr ? fake.recordSink->recordRoom(head) : nullptr;
    unsigned char* into = *room != nullptr ? *room : e.data;
    std::memcpy(into, records.data(), cutOff ? records.size() / 2 : records.size());
    if (cutOff) return;
    e.valueType = valueType;
    e.count = head.count;
    std::strncpy(e.path, path.c_str(), sizeof e.path - 1);
    e.value = into;
  };
}

TEST_F(PollingRealNodes, RecordsReceivedIntoTheirNodeAreAppendedInPlace) {
  const std::string path = "/dev1234/demods/0/sample";
  const std::vector<unsigned char> records = demodRecords(stampsFrom(1, 12));
  auto part = [&records](std::size_t first, std::size_t count) {
    return std::vector<unsigned char>(records.begin() + first * 64, records.begin() + (first + count) * 64);
  };
  unsigned char* rooms[3] = {};
  // The first event's path is new: finding out its setup asks the server, so its records take the
  // ordinary way. The node is there for the next ones, whatever the spelling of their path.
  fake().events = {
      receivedInPlace(fake(), QV_VALUE_TYPE_DEMOD_SAMPLE, path, part(0, 4), &rooms[0]),
      receivedInPlace(fake(), QV_VALUE_TYPE_DEMOD_SAMPLE, path, part(4, 4), &rooms[1]),
      receivedInPlace(fake(), QV_VALUE_TYPE_DEMOD_SAMPLE, "/DEV1234/demods/0/Sample", part(8, 4), &rooms[2])};
  CoreNodeTree tree;
  session_->pollInto(0.05, 10, tree, POLL_DETECT);
  const auto& demod = dynamic_cast<qvData<CoreDemodSample>&>(*tree.find(path)->second);
  const auto& samples = demod.lastDataChunk().samples;
  ASSERT_EQ(samples.size(), 12u);
  EXPECT_EQ(rooms[0], nullptr);
  EXPECT_EQ(rooms[1], reinterpret_cast<const unsigned char*>(samples.data() + 4));
  EXPECT_EQ(rooms[2], reinterpret_cast<const unsigned char*>(samples.data() + 8));
  EXPECT_EQ(std::memcmp(samples.data(), records.data(), records.size()), 0);
  EXPECT_FALSE(demod.lastDataChunk().dataLoss());
  EXPECT_EQ(demod.lastDataChunk().lastTimestamp(), 600000u * 12);

  // A poll into a new tree: the node is made for the records as their event would make it.
  const std::vector<unsigned char> later = demodRecords(stampsFrom(13, 16));
  unsigned char* room = nullptr;
  fake().events = {receivedInPlace(fake(), QV_VALUE_TYPE_DEMOD_SAMPLE, path, later, &room)};
  const CoreNodeTree polled = session_->poll(0.05, 10, POLL_DETECT);
  ASSERT_EQ(polled.size(), 1u);
  const auto& made = dynamic_cast<qvData<CoreDemodSample>&>(*polled.find(path)->second);
  ASSERT_EQ(made.lastDataChunk().samples.size(), 4u);
  EXPECT_EQ(std::memcmp(made.lastDataChunk().samples.data(), later.data(), later.size()), 0);
  EXPECT_NE(room, nullptr);
  EXPECT_EQ(made.timeBase(), 1.0 / 60e6);
  EXPECT_EQ(fake().recordSink, nullptr);  // taken back when the poll ends
}

TEST_F(PollingRealNodes, RecordsTakeTheOrdinaryWayWhereTheirEventCouldNotBeAppendedInOneBlock) {
  const std::string path = "/dev1234/demods/0/sample";
  struct Case {
    const char* name;
    uint32_t flags;
    uint32_t valueType;
    uint32_t count;  // 0: as many as the records
  };
  const Case cases[] = {
      {"holes are filled", POLL_FILL, QV_VALUE_TYPE_DEMOD_SAMPLE, 0},
      {"the count claims more records than arrive", 0, QV_VALUE_TYPE_DEMOD_SAMPLE, 5},
      {"the count claims fewer records than arrive", 0, QV_VALUE_TYPE_DEMOD_SAMPLE, 3},
      {"bare values", 0, QV_VALUE_TYPE_DOUBLE_DATA, 0},
      {"replies to requests", 0, QV_VALUE_TYPE_ASYNC_REPLY, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The node as the poll makes it, with the poll's flags.
    CoreNodeTree tree;
    fake().events = {event(c.valueType, path, {600000})};
    if (c.valueType != QV_VALUE_TYPE_ASYNC_REPLY) session_->pollInto(0.05, 10, tree, c.flags);
    unsigned char* room = reinterpret_cast<unsigned char*>(&room);
    const std::vector<unsigned char> records(4 * test::recordStride(c.valueType), 1);
    fake().events = {receivedInPlace(fake(), c.valueType, path, records, &room, c.count)};
    try {
      session_->pollInto(0.05, 10, tree, c.flags);
    } catch (const QVException&) {
      // A count beyond the records fails as it does without a room; only the room matters here.
    }
    EXPECT_EQ(room, nullptr);
  }
}

TEST_F(PollingRealNodes, NodeOfAnotherValueTypeGivesNoRoomAndItsEventIsDropped) {
  test::LogCapture logged;
  const std::string path = "/dev1234/demods/0/sample";
  CoreNodeTree tree;
  tree.emplace(path, makeNode(QV_VALUE_TYPE_DOUBLE_DATA, QV_API_VERSION_6));
  fake().events = {event(QV_VALUE_TYPE_DOUBLE_DATA, path, {7})};
  session_->pollInto(0.05, 10, tree, 0);
  unsigned char* room = nullptr;
  fake().events = {receivedInPlace(fake(), QV_VALUE_TYPE_DEMOD_SAMPLE, path, demodRecords(stampsFrom(1, 4)), &room)};
  session_->pollInto(0.05, 10, tree, 0);
  EXPECT_EQ(room, nullptr);
  EXPECT_EQ(dynamic_cast<qvData<CoreDouble>&>(*tree.find(path)->second).lastDataChunk().samples.size(), 1u);
  EXPECT_TRUE(logged.contains(logging::Severity::warning, "Dropped an event of value type 3 on path " + path +
                                                              ": its node holds data of another type."));
}

TEST_F(PollingRealNodes, RoomForRecordsThatNeverAllCameLeavesNoNodeBehind) {
  const std::string path = "/dev1234/demods/0/sample";
  fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, {600000})};
  session_->poll(0.05, 10, 0);
  // The node is made for the records, half of them arrive, then the connection gives up on them.
  for (const bool callerTree : {true, false}) {
    SCOPED_TRACE(callerTree);
    unsigned char* room = nullptr;
    fake().events = {
        receivedInPlace(fake(), QV_VALUE_TYPE_DEMOD_SAMPLE, path, demodRecords(stampsFrom(2, 5)), &room, 0, true)};
    CoreNodeTree tree;
    if (callerTree)
      session_->pollInto(0.05, 10, tree, 0);
    else
      tree = session_->poll(0.05, 10, 0);
    EXPECT_NE(room, nullptr);
    EXPECT_TRUE(tree.empty());
  }
  // The next records are appended as ever.
  fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, {600000 * 6})};
  const CoreNodeTree tree = session_->poll(0.05, 10, 0);
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(dynamic_cast<qvData<CoreDemodSample>&>(*tree.find(path)->second).lastDataChunk().samples.size(), 1u);
}

TEST_F(PollingRealNodes, DrainingABacklogSizesTheStorageForWhatHasArrivedAndNeverMovesIt) {
  // Samples 10 ms apart: the one-second recording time promises a hundred, but fifty events of a
  // hundred samples wait in the connection already. Without counting them the storage grows step by step,
  // moving every stored sample each time.
  const std::string path = "/dev1234/demods/0/sample";
  constexpr std::size_t events = 50;
  constexpr std::size_t perEvent = 100;
  for (std::size_t e = 0; e < events; ++e) {
    std::vector<uint64_t> stamps(perEvent);
    for (std::size_t i = 0; i < perEvent; ++i) stamps[i] = 600000 * (e * perEvent + i + 1);
    fake().events.push_back(event(QV_VALUE_TYPE_DEMOD_SAMPLE, path, stamps));
  }
  fake().queued = [this] { return fake().events.size() * perEvent * 64; };
  CoreNodeTree tree;
  std::vector<const CoreDemodSample*> storages;
  const auto moveClock = fake().onPoll;
  fake().onPoll = [&](uint32_t timeoutMs) {
    moveClock(timeoutMs);
    const auto found = tree.find(path);
    if (found == tree.end()) return;
    const auto* data = dynamic_cast<qvData<CoreDemodSample>&>(*found->second).lastDataChunk().samples.data();
    if (storages.empty() || storages.back() != data) storages.push_back(data);
  };
  session_->pollInto(1.0, 10, tree, 0);
  const auto& samples = dynamic_cast<qvData<CoreDemodSample>&>(*tree.find(path)->second).lastDataChunk().samples;
  ASSERT_EQ(samples.size(), events * perEvent);
  for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i].timestamp, 600000 * (i + 1)) << i;
  EXPECT_EQ(storages.size(), 1u);
}

TEST_F(PollingRealNodes, DrainingABacklogOfSeveralStreamsSizesEachNodeForItsOwnStream) {
  // A backlog of eight streams, events of 50,000 samples of each in turn: each node's storage is sized for
  // what waits of its own stream, as it is when that stream is the only one. Sized for what waits of all of
  // them, every node would take several times the address space its samples need.
  const auto capacityOfFirst = [this](std::size_t streams) {
    constexpr std::size_t rounds = 8;
    constexpr std::size_t perEvent = 50000;
    const auto pathOf = [](std::size_t stream) { return "/dev1234/demods/" + std::to_string(stream) + "/sample"; };
    std::vector<std::string> order;
    for (std::size_t round = 0; round < rounds; ++round)
      for (std::size_t stream = 0; stream < streams; ++stream) {
        std::vector<uint64_t> stamps(perEvent);
        for (std::size_t i = 0; i < perEvent; ++i) stamps[i] = 600 * (round * perEvent + i + 1);
        fake().events.push_back(event(QV_VALUE_TYPE_DEMOD_SAMPLE, pathOf(stream), stamps));
        order.push_back(pathOf(stream));
      }
    std::size_t taken = 0;
    const auto moveClock = fake().onPoll;
    fake().onPoll = [&](uint32_t timeoutMs) {
      moveClock(timeoutMs);
      taken = order.size() - fake().events.size();
    };
    const auto waiting = [&](const std::string* path) {
      uint64_t bytes = 0;
      for (std::size_t e = taken; e < order.size(); ++e)
        bytes += (path == nullptr || order[e] == *path) ? perEvent * 64 : 0;
      return bytes;
    };
    fake().queued = [&] { return waiting(nullptr); };
    fake().queuedOf = [&](std::string_view path) {
      const std::string key(path);
      return waiting(&key);
    };
    CoreNodeTree tree;
    session_->pollInto(1.0, 10, tree, 0);
    fake().queued = nullptr;
    fake().queuedOf = nullptr;
    fake().onPoll = moveClock;
    const auto& samples = dynamic_cast<qvData<CoreDemodSample>&>(*tree.find(pathOf(0))->second).lastDataChunk().samples;
    EXPECT_EQ(samples.size(), rounds * perEvent);
    return samples.capacity();
  };
  const std::size_t alone = capacityOfFirst(1);
  EXPECT_EQ(capacityOfFirst(8), alone);
  EXPECT_LE(alone, 2 * 8 * 50000u);
}

}  // namespace
}  // namespace vexal
