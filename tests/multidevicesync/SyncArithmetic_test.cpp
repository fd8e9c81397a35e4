// The arithmetic of the synchronisation and the discovery of the cable loop, as tables of cases.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "multidevicesync/LoopDiscovery.h"
#include "multidevicesync/SyncArithmetic.h"

namespace vexal::detail {
namespace {

// Empty pieces are dropped, so leading, trailing and doubled commas add no ids and an empty text
// gives an empty list.
TEST(SyncArithmeticTest, DeviceListsSplitAtCommasAndKeepBlanks) {
  const struct {
    std::string text;
    std::vector<std::string> ids;
  } cases[] = {
      {"dev1,dev2", {"dev1", "dev2"}},   {",,dev1,,,dev2,", {"dev1", "dev2"}}, {",dev1,", {"dev1"}}, {"", {}},
      {"dev1, dev2", {"dev1", " dev2"}},  // a blank stays and makes the path illegal later
  };
  for (const auto& c : cases) EXPECT_EQ(splitDeviceList(c.text), c.ids) << c.text;
}

// Reaching the limit exactly is still in time: 50 polls make 5000 ms and do not pass a limit of
// 5000, the 51st does. A limit shorter than one step, such as 99, is passed by the first poll.
TEST(SyncArithmeticTest, WaitsFailOnThePollAfterTheirLimitInHundredMillisecondSteps) {
  const struct {
    uint32_t limitMs;
    uint64_t polls;
    bool passed;
  } cases[] = {{5000, 50, false},  {5000, 51, true}, {12000, 120, false},
               {12000, 121, true}, {99, 0, false},   {99, 1, true}};
  for (const auto& c : cases) EXPECT_EQ(waitLimitPassed(c.limitMs, c.polls), c.passed) << c.limitMs << " " << c.polls;
}

// The state and the failure are read independently: 0x10C keeps 0x0C, where bit 4 matches the mask
// and bit 8 marks the failure, so a device can report both at once. Bits above the low eight count
// for neither, as 0x100 shows.
TEST(SyncArithmeticTest, ReadyFlagsUseTheLowEightBits) {
  const struct {
    int64_t value;
    uint32_t mask;
    uint32_t bits;
    bool hasState;
    bool failed;
  } cases[] = {
      {4, 4, 4, true, false},      {0, 4, 0, false, false}, {0x10C, 4, 0x0C, true, true},
      {0x100, 4, 0, false, false}, {8, 4, 8, false, true},  {-1, 4, 0xFF, true, true},
  };
  for (const auto& c : cases) {
    const ReadyFlags flags = readReadyFlags(c.value, c.mask);
    EXPECT_EQ(flags.bits, c.bits) << c.value;
    EXPECT_EQ(flags.hasState, c.hasState) << c.value;
    EXPECT_EQ(flags.failed, c.failed) << c.value;
  }
}

TEST(SyncArithmeticTest, TriggerDelaysOfBothFamilies) {
  const int32_t max = std::numeric_limits<int32_t>::max();
  const struct {
    std::vector<int32_t> measured;
    // Running sum that starts at 0 and leaves out the first measurement: 120, then 120 + 140 =
    // 260.
    std::vector<int32_t> bralo;
    // The first entry is 0. Each later device gets the first measurement, plus the measurements of
    // the devices after it, plus 3333 for each step left to get back to the first device. Its own
    // measurement is not included: for 10, 20, 30 the second device gets 10 + 30 + 6666 = 6706.
    std::vector<int32_t> dorvik;
  } cases[] = {
      {{100, 120, 140}, {0, 120, 260}, {0, 100 + 140 + 2 * 3333, 100 + 3333}},
      {{10, 20, 30}, {0, 20, 50}, {0, 6706, 3343}},
      {{7, 5}, {0, 5}, {0, 7 + 3333}},
      {{0}, {0}, {0}},
      // Sums wrap as the devices' 32-bit registers do.
      {{0, max, 1}, {0, max, std::numeric_limits<int32_t>::min()}, {0, 1 + 2 * 3333, 3333}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(braloTriggerDelays(c.measured), c.bralo);
    EXPECT_EQ(dorvikTriggerDelays(c.measured), c.dorvik);
  }
}

TEST(SyncArithmeticTest, SeededTimestampsLeadTheLargestTimeByTwoToThe37) {
  EXPECT_EQ(kTimestampLead, uint64_t{1} << 37);
  // Larger than 32 bits can hold, so a narrowed time would show up here.
  const uint64_t t = 5'000'000'000;
  // The first device gets the highest stamp; the others count up from the lead in steps of 8,
  // starting with the second device.
  EXPECT_EQ(braloTimestamps(t, 3),
            (std::vector<uint64_t>{t + kTimestampLead + 16, t + kTimestampLead, t + kTimestampLead + 8}));
  EXPECT_EQ(braloTimestamps(t, 2), (std::vector<uint64_t>{t + kTimestampLead + 8, t + kTimestampLead}));
  // The largest time is taken as unsigned: a time with the top bit set is the largest.
  EXPECT_EQ(largestTime({10, -1, 30}), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(largestTime({10, 40, 30}), 40u);
}

// Both numbers are valid or both are -1, so "1.b" does not keep its 1. Repeated dots between the
// numbers act as one, but a leading dot fails, as does a number too large for 32 bits. Text after
// the digits is ignored.
TEST(SyncArithmeticTest, BoardRevisions) {
  const struct {
    std::string text;
    int32_t major;
    int32_t minor;
  } cases[] = {
      {"1.4", 1, 4}, {"1.3", 1, 3},   {"1..5", 1, 5},  {"2.0rc", 2, 0},  {" 3.+7", 3, 7},           {"14", -1, -1},
      {"", -1, -1},  {"a.1", -1, -1}, {"1.b", -1, -1}, {".1.4", -1, -1}, {"99999999999.1", -1, -1},
  };
  for (const auto& c : cases) {
    const BoardRevision revision = parseBoardRevision(c.text);
    EXPECT_EQ(revision.major, c.major) << c.text;
    EXPECT_EQ(revision.minor, c.minor) << c.text;
  }
}

// A board at exactly 1.4 is not old. Equal revisions give no warning even when all are old, and
// differing ones give none when no board is below 1.4.
TEST(SyncArithmeticTest, OldBoardsAreReportedOnlyWhenTheRevisionsDiffer) {
  const std::string one =
      "\nWarning: found 1 out of 2 devices with hardware revision < 1.4. Degraded precision is expected.";
  const struct {
    std::vector<std::string> revisions;
    std::optional<std::string> warning;
  } cases[] = {
      {{"1.3", "1.4"}, one},
      {{"1.4", "14"}, one},  // without a dot a board counts as old
      {{"1.3", "1.3"}, std::nullopt},
      {{"1.4", "2.1"}, std::nullopt},
      {{"0.9", "1.2", "1.4"},
       "\nWarning: found 2 out of 3 devices with hardware revision < 1.4. Degraded precision is expected."},
  };
  // The failure message reads the first revision, so every case needs at least one.
  for (const auto& c : cases) EXPECT_EQ(oldBoardWarning(c.revisions), c.warning) << c.revisions.front();
}

TEST(SyncArithmeticTest, StatusNamesAndFixedNumbers) {
  EXPECT_EQ(groupStatusName(-1), "STATUS_ERROR");
  EXPECT_EQ(groupStatusName(0), "STATUS_NEW");
  EXPECT_EQ(groupStatusName(1), "STATUS_SYNC");
  EXPECT_EQ(groupStatusName(2), "STATUS_ALIVE");
  EXPECT_EQ(groupStatusName(3), "unknown status");
  EXPECT_EQ(fixedSixDigits(0.3), "0.300000");
  // 1e20 is exactly representable as a double, so all its digits are fixed and no exponent may
  // appear.
  EXPECT_EQ(fixedSixDigits(1e20), "100000000000000000000.000000");
}

// Loop discovery: the devices that see each pass's trigger, then the closing pass.
TEST(LoopDiscoveryTest, FollowsTheTriggerAroundTheLoop) {
  const std::string kMore = "Error: Check if devices are correctly connected! (activity found at more than 1 device)";
  const std::string kNone = "Error: Check if devices are correctly connected! (no activity found)";
  const std::string kEarly =
      "Error: Check if devices are correctly connected! (loop closed before all devices were found)";
  const std::string kOpen = "Error: Check if devices are correctly connected! (loop not closed)";
  const struct {
    const char* name;
    size_t devices;
    // Each inner list holds the indices of the devices that saw one pass. Finding n devices takes
    // n - 1 passes, since device 0 is known from the start.
    std::vector<std::vector<size_t>> passes;
    // Only device 0 alone closes the loop. This stays empty where a pass already fails, because it
    // is then never read.
    std::vector<size_t> closing;
    // After a failure this is the part found so far; the failing pass adds nothing.
    std::vector<size_t> order;
    std::optional<std::string> error;
  } cases[] = {
      {"in list order", 3, {{1}, {2}}, {0}, {0, 1, 2}, std::nullopt},
      {"in another order", 3, {{2}, {1}}, {0}, {0, 2, 1}, std::nullopt},
      {"two devices", 2, {{1}}, {0}, {0, 1}, std::nullopt},
      {"two see one pass", 3, {{1, 2}}, {}, {0}, kMore},
      {"nobody sees", 3, {{1}, {}}, {}, {0, 1}, kNone},
      {"back at the master early", 3, {{1}, {0}}, {}, {0, 1}, kEarly},
      {"closing seen elsewhere", 3, {{1}, {2}}, {1}, {0, 1, 2}, kOpen},
      {"closing seen by two", 3, {{1}, {2}}, {0, 1}, {0, 1, 2}, kMore},
      {"closing seen by nobody", 3, {{1}, {2}}, {}, {0, 1, 2}, kOpen},
  };
  for (const auto& c : cases) {
    LoopDiscovery discovery(c.devices);
    std::optional<std::string> error;
    for (const auto& seen : c.passes) {
      ASSERT_FALSE(discovery.complete()) << c.name;
      // Taken before the pass, because takePass moves current() on to the device that saw the
      // trigger.
      const size_t sender = discovery.current();
      error = discovery.takePass(seen);
      // Leaving here also keeps seen.front() below from being called on the empty list of "nobody
      // sees".
      if (error) break;
      EXPECT_EQ(discovery.current(), seen.front()) << c.name << ": the device that saw sends next, not " << sender;
    }
    // With passes {2} and {1} the order is 0, 2, 1, so device 1 sends the closing trigger and
    // device 0 must see it.
    if (!error) {
      ASSERT_TRUE(discovery.complete()) << c.name;
      EXPECT_EQ(discovery.closingSender(), discovery.order().back()) << c.name;
      error = LoopDiscovery::checkClosing(c.closing);
    }
    EXPECT_EQ(discovery.order(), c.order) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

}  // namespace
}  // namespace vexal::detail
