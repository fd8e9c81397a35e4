// Appending streams into chunk storage: growth keeps every sample and moves them rarely, the origin
// check stays case-insensitive, and a kept tree refills the storage of its last window.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/platform/HugePageMemory.h"
#include "nodes/qvData.h"
#include "nodes/support/EventBuilder.h"
#include "nodes/tree/CoreNodeTree.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using test::thrownText;
using testing::EventBuilder;

constexpr const char* kPath = "/dev1/demods/0/sample";

// Makes the event hold `count` demodulator samples `step` ticks apart from `first`; x holds the
// sample's index.
void writeDemodSamples(EventBuilder& b, uint64_t first, uint64_t step, std::size_t count, uint64_t firstIndex) {
  b.event().count = static_cast<uint32_t>(count);
  for (std::size_t i = 0; i < count; ++i)
    b.put(i * 64, first + step * i).put(i * 64 + 8, static_cast<double>(firstIndex + i)).put(i * 64 + 40, uint32_t{7});
  b.size(count * 64);
}

EventBuilder demodEvent(uint64_t first, uint64_t step, std::size_t count, uint64_t firstIndex,
                        const char* path = kPath) {
  EventBuilder b(QV_VALUE_TYPE_DEMOD_SAMPLE, static_cast<uint32_t>(count), path);
  writeDemodSamples(b, first, step, count, firstIndex);
  return b;
}

// Page faults the calling thread took so far.
long threadPageFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// A demodulator node as a poll makes it.
std::unique_ptr<qvData<CoreDemodSample>> pollNode(double timeBase, double window, bool detect = false) {
  auto node = std::make_unique<qvData<CoreDemodSample>>(true);
  node->resizeChunks(1);
  node->setTimeBase(timeBase);
  node->setDetectLoss(detect);
  node->setExpectedWindow(window);
  return node;
}

// Checks that the chunk holds samples 0..n-1 of a regular stream, every field as sent.
void expectWholeStream(const SampleVector<CoreDemodSample>& samples, std::size_t n, uint64_t step) {
  ASSERT_EQ(samples.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(samples[i].timestamp, 1000 + step * i) << i;
    ASSERT_EQ(samples[i].x, static_cast<double>(i)) << i;
    ASSERT_EQ(samples[i].dio, 7u) << i;
    ASSERT_EQ(samples[i].y, 0.0) << i;  // written as zero by the event, not left at the default NaN
  }
}

struct GrowthCase {
  const char* name;
  double timeBase;
  double window;                    // recording time the node expects, 0 when unknown
  uint64_t step;                    // ticks between samples (0: all stamped alike)
  std::vector<std::size_t> events;  // samples per event, in order
  std::size_t maxStorageMoves;      // times the stored samples may move to new storage
  bool backlog = false;             // each growth is told the bytes of the events still to come
  uint64_t lastPoll = 0;            // samples the stream brought into the last poll (0: not known)
};

TEST(AppendStorage, GrowthKeepsEverySampleAndMovesThemRarely) {
  const std::vector<GrowthCase> cases = {
      // 100,000 samples of 10 ticks at 1 GHz: one allocation holds the whole window.
      {"window known", 1e-9, 1e-3, 10, std::vector<std::size_t>(100, 1000), 0},
      // Single-sample events learn the rate from the step to the stored sample.
      {"single samples", 1e-9, 1e-5, 10, std::vector<std::size_t>(1000, 1), 1},
      // The window was too short: growth beyond it is at least geometric.
      {"window exceeded", 1e-9, 1e-5, 10, std::vector<std::size_t>(400, 100), 6},
      // No rate in the stamps and no window: geometric growth alone.
      {"no rate", 1e-9, 1e-3, 0, std::vector<std::size_t>(1000, 7), 13},
      {"no window", 1e-9, 0, 10, std::vector<std::size_t>(1000, 7), 13},
      // A backlog: far more has arrived than the window promises; room for all of it at once.
      {"backlog, window too short", 1e-9, 1e-5, 10, std::vector<std::size_t>(400, 100), 0, true},
      // A backlog drained over several polls, 1 MSa/s by its stamps: the last poll brought about as
      // many samples as this one, so they all fit from the first growth on (without it: one move).
      {"backlog, the last poll's count known", 1e-9, 5e-3, 1000, std::vector<std::size_t>(400, 1000), 0, false, 300000},
      // A poll that brings far more than the last one grows as before.
      {"backlog beyond twice the last poll", 1e-9, 5e-3, 1000, std::vector<std::size_t>(400, 1000), 1, false, 100000},
      // A stream at its rate again after a backlog: the last poll's count only widens its first room.
      {"at its rate after a backlog", 1e-9, 5e-3, 1000, std::vector<std::size_t>(5, 1000), 0, false, 300000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = pollNode(c.timeBase, c.window);
    node->setLastPollSamples(c.lastPoll);
    std::size_t sent = 0;
    std::size_t moves = 0;
    const CoreDemodSample* storage = nullptr;
    std::size_t total = 0;
    for (std::size_t count : c.events) total += count;
    // One event rewritten for every append: thousands of fresh 4 MiB events took minutes under the sanitizers.
    EventBuilder event(QV_VALUE_TYPE_DEMOD_SAMPLE, 1, kPath);
    for (std::size_t count : c.events) {
      if (c.backlog && !node->hasRoomFor(count)) node->setQueuedBytes((total - sent - count) * 64);
      writeDemodSamples(event, 1000 + c.step * sent, c.step, count, sent);
      node->appendData(event.payload());
      sent += count;
      const auto* now = node->lastDataChunk().samples.data();
      if (storage && now != storage) ++moves;
      storage = now;
    }
    const auto& samples = node->lastDataChunk().samples;
    if (c.step > 0) {
      expectWholeStream(samples, sent, c.step);
    } else {
      ASSERT_EQ(samples.size(), sent);
      EXPECT_EQ(samples.back().x, static_cast<double>(sent - 1));
    }
    EXPECT_LE(moves, c.maxStorageMoves);
    EXPECT_EQ(node->lastValue().x, static_cast<double>(sent - 1));
  }
}

TEST(AppendStorage, BacklogPollsOfVaryingCountsWriteIntoPagesEarlierPollsWrote) {
  // A backlog drained poll after poll brings a different count each time. The storage one poll gives
  // back, its pages written already, must serve the next ones: fresh pages are cleared by the system
  // one by one as they are first written. Once a few polls have gone by, no poll takes fresh pages.
  platform::releaseKeptHugePages();
  EventBuilder event(QV_VALUE_TYPE_DEMOD_SAMPLE, 1, kPath);
  uint64_t lastCount = 0;
  const auto pollOf = [&](std::size_t count) {
    auto node = pollNode(1e-9, 5e-3);
    node->setLastPollSamples(lastCount);
    for (std::size_t sent = 0; sent < count; sent += 1000) {
      writeDemodSamples(event, 1000 + 1000 * sent, 1000, 1000, sent);
      node->appendData(event.payload());
    }
    ASSERT_EQ(node->lastDataChunk().samples.size(), count);
    lastCount = count;
  };
  const std::vector<std::size_t> counts = {300000, 360000, 250000, 330000, 410000, 280000, 390000, 260000};
  for (const std::size_t count : counts) pollOf(count);
  const long faultsBefore = threadPageFaults();
  for (const std::size_t count : counts) {
    pollOf(count);
    // What the polls gave back stays as it is: marking it free for the system costs every poll.
    EXPECT_EQ(platform::warmHugePageBytes(), platform::keptHugePageBytes());
  }
  EXPECT_EQ(threadPageFaults() - faultsBefore, 0);
}

TEST(AppendStorage, AStreamAtItsRateWhosePollsRanLateKeepsToStorageOfItsOwnSize) {
  // 1 MSa/s polled every 5 ms: polls that ran late bring a few thousand samples more than the window.
  // That is no backlog, whose room is tens of megabytes of fresh pages.
  auto node = pollNode(1e-9, 5e-3);
  node->setLastPollSamples(9000);
  EventBuilder event(QV_VALUE_TYPE_DEMOD_SAMPLE, 1, kPath);
  for (std::size_t sent = 0; sent < 9000; sent += 1000) {
    writeDemodSamples(event, 1000 + 1000 * sent, 1000, 1000, sent);
    node->appendData(event.payload());
  }
  const auto& samples = node->lastDataChunk().samples;
  expectWholeStream(samples, 9000, 1000);
  EXPECT_LT(samples.capacity() * sizeof(CoreDemodSample), platform::hugePageSize);
}

// Records without the wire layout are built one by one; their storage must still grow geometrically,
// not by exactly the event's count each time (which moved every stored record on every event).
TEST(AppendStorage, RecordsBuiltOneByOneGrowGeometrically) {
  qvData<CoreTriggerSample> node(true);
  node.resizeChunks(1);
  std::size_t moves = 0;
  const CoreTriggerSample* storage = nullptr;
  for (uint64_t i = 0; i < 1000; ++i) {
    EventBuilder b(QV_VALUE_TYPE_TRIGGER_SAMPLE, 1, "/dev1/triggers/in");
    b.put(0, 100 + i).size(CoreTriggerSample::kEventStride);
    node.appendData(b.payload());
    if (storage && node.lastDataChunk().samples.data() != storage) ++moves;
    storage = node.lastDataChunk().samples.data();
  }
  const auto& samples = node.lastDataChunk().samples;
  ASSERT_EQ(samples.size(), 1000u);
  for (uint64_t i = 0; i < 1000; ++i) ASSERT_EQ(samples[i].timestamp, 100 + i);
  EXPECT_LE(moves, 11u);
}

// Sequences of event paths on one node: which are accepted, and the stored lower-case path.
struct OriginCase {
  const char* name;
  std::vector<std::string> paths;
  std::string error;  // of the last path; empty when all are accepted
  std::string stored;
};

TEST(AppendStorage, OriginCheckIsCaseInsensitiveWhateverTheSpelling) {
  const std::vector<OriginCase> cases = {
      {"same spelling", {"/DEV1/Demods/0/Sample", "/DEV1/Demods/0/Sample"}, "", "/dev1/demods/0/sample"},
      {"spelling changes",
       {"/dev1/demods/0/sample", "/DEV1/DEMODS/0/SAMPLE", "/Dev1/demods/0/sample"},
       "",
       "/dev1/demods/0/sample"},
      {"non-ASCII path", {"/dev1/\xC3\xBC", "/dev1/\xC3\xBC"}, "", "/dev1/\xC3\xBC"},
      {"another path after an accepted one",
       {"/dev1/demods/0/sample", "/dev1/demods/0/sample", "/dev1/demods/1/sample"},
       "Attempting to append data from node `/dev1/demods/1/sample' to node '/dev1/demods/0/sample'.",
       "/dev1/demods/0/sample"},
      {"one character longer",
       {"/dev1/demods/0/sample", "/dev1/demods/0/samplex"},
       "Attempting to append data from node `/dev1/demods/0/samplex' to node '/dev1/demods/0/sample'.",
       "/dev1/demods/0/sample"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = pollNode(1e-9, 0);
    uint64_t ts = 1000;
    for (std::size_t i = 0; i < c.paths.size(); ++i) {
      const auto event = demodEvent(ts, 10, 2, 0, c.paths[i].c_str());
      ts += 20;
      if (i + 1 == c.paths.size() && !c.error.empty())
        EXPECT_EQ(thrownText<QVException>([&] { node->appendData(event.payload()); }), c.error);
      else
        node->appendData(event.payload());
    }
    EXPECT_EQ(node->path(), c.stored);
  }
}

TEST(AppendStorage, PathSetOtherwiseIsCheckedAgainstTheEventsAfterwards) {
  auto node = pollNode(1e-9, 0);
  node->appendData(demodEvent(1000, 10, 2, 0).payload());
  node->setPath("/dev1/demods/1/sample");
  EXPECT_EQ(thrownText<QVException>([&] { node->appendData(demodEvent(1020, 10, 2, 2).payload()); }),
            "Attempting to append data from node `/dev1/demods/0/sample' to node '/dev1/demods/1/sample'.");
  node->appendData(demodEvent(1020, 10, 2, 2, "/DEV1/demods/1/SAMPLE").payload());
  EXPECT_EQ(node->lastDataChunk().samples.size(), 4u);
}

TEST(AppendStorage, KeptTreeRefillsTheStorageOfItsLastWindow) {
  CoreNodeTree tree;
  std::shared_ptr<qvData<CoreDemodSample>> demod = pollNode(1e-9, 1e-4, true);
  tree.emplace(kPath, demod);
  tree.emplace("/dev1/empty", std::make_shared<qvData<CoreDouble>>(false));  // no chunk: left alone
  std::size_t sent = 0;
  auto window = [&] {
    for (int i = 0; i < 10; ++i, sent += 1000)
      demod->appendData(demodEvent(1000 + 10 * sent, 10, 1000, sent).payload());
  };
  window();
  const CoreDemodSample* storage = demod->lastDataChunk().samples.data();
  tree.clearLastBuffers();
  EXPECT_TRUE(demod->lastDataChunk().samples.empty());
  EXPECT_EQ(demod->lastValue().x, 9999.0);
  window();
  const auto& samples = demod->lastDataChunk().samples;
  EXPECT_EQ(samples.data(), storage);
  ASSERT_EQ(samples.size(), 10000u);
  EXPECT_EQ(samples.front().timestamp, 1000 + 10 * 10000u);
  EXPECT_EQ(samples.front().x, 10000.0);
  EXPECT_EQ(samples.back().x, 19999.0);
  // The stream continued across the two windows: no loss seen.
  EXPECT_FALSE(demod->lastDataChunk().dataLoss());
  EXPECT_EQ(demod->lastDataChunk().minDelta(), 10u);
}

}  // namespace
}  // namespace vexal
