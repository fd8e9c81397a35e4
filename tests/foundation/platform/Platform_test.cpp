// The Linux layer: clocks, sleeping, thread ids and the temporary folder.
#include "foundation/platform/Platform.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <thread>

#include "support/ScopedEnv.h"

namespace vexal::platform {
namespace {

using test::ScopedEnv;

// Only an absolute TMPDIR is used; an empty, relative or unset one falls back to /tmp.
TEST(PlatformTest, TemporaryFolderFollowsTmpdir) {
  {
    ScopedEnv tmp("TMPDIR", "/var/tmp/vexal");
    EXPECT_EQ(temporaryFolder(), "/var/tmp/vexal");
  }
  for (const char* ignored : {"", "relative"}) {
    ScopedEnv tmp("TMPDIR", ignored);
    EXPECT_EQ(temporaryFolder(), "/tmp");
  }
  ScopedEnv unset("TMPDIR", nullptr);
  EXPECT_EQ(temporaryFolder(), "/tmp");
}

TEST(PlatformTest, ClocksAndThreadIds) {
  EXPECT_EQ(performanceFrequency(), 1'000'000'000);
  const int64_t a = monotonicNanoseconds();
  const int64_t b = monotonicNanoseconds();
  // Two reads in a row may give the same value, so only going backwards is a failure.
  EXPECT_LE(a, b);
  // Wall clock after 2020-01-01.
  EXPECT_GT(realtimeNanoseconds(), int64_t{1'577'836'800} * 1'000'000'000);
  // On Linux the main thread's id equals the process id, so this holds only while the test runs on
  // the main thread.
  EXPECT_EQ(currentThreadId(), static_cast<uint32_t>(::getpid())) << "the test's main thread";
  EXPECT_EQ(minimumTimerResolution(), minimumTimerResolution());
  TimerResolutionGuard guard;
}

// Counted on a thread of its own, whose affinity the test narrows to one processor.
TEST(PlatformTest, ProcessorsAvailableFollowTheThreadsAffinity) {
  std::thread([] {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    EXPECT_EQ(processorsAvailable(), static_cast<uint32_t>(CPU_COUNT(&set)));
    // The one processor must come from the allowed set, since the system refuses a mask without a
    // usable processor.
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // Process id 0 means the calling thread, so the narrowed mask ends with this thread and does
    // not reach later tests.
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    EXPECT_EQ(processorsAvailable(), 1u);
  }).join();
}

TEST(SleepTest, ZeroAndNegativeCountsReturnAtOnce) {
  const int64_t before = monotonicNanoseconds();
  sleepMilliseconds(0);
  sleepMilliseconds(-1000);
  // The limit of 500 ms is half of what a sleep that ignored the minus sign of -1000 would take.
  EXPECT_LT(monotonicNanoseconds() - before, 500'000'000) << "a count of 0 or less must not sleep";
  sleepMilliseconds(2);
  EXPECT_GE(monotonicNanoseconds() - before, 2'000'000);
}

}  // namespace
}  // namespace vexal::platform
