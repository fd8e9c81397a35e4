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

}  // namespace
}  // namespace vexal
