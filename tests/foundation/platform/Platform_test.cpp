// The Linux layer: clocks, sleeping, thread ids and the temporary folder.
#include "foundation/platform/Platform.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "support/ScopedEnv.h"

namespace vexal::platform {
namespace {

using test::ScopedEnv;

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
  EXPECT_LE(a, b);
  // Wall clock after 2020-01-01.
  EXPECT_GT(realtimeNanoseconds(), int64_t{1'577'836'800} * 1'000'000'000);
  EXPECT_EQ(currentThreadId(), static_cast<uint32_t>(::getpid())) << "the test's main thread";
  EXPECT_EQ(minimumTimerResolution(), minimumTimerResolution());
  TimerResolutionGuard guard;
}

TEST(SleepTest, ZeroAndNegativeCountsReturnAtOnce) {
  const int64_t before = monotonicNanoseconds();
  sleepMilliseconds(0);
  sleepMilliseconds(-1000);
  EXPECT_LT(monotonicNanoseconds() - before, 500'000'000) << "a count of 0 or less must not sleep";
  sleepMilliseconds(2);
  EXPECT_GE(monotonicNanoseconds() - before, 2'000'000);
}

}  // namespace
}  // namespace vexal::platform
