// The wake signal: a raise ends a rest, whenever it comes, and is taken by it.
#include "foundation/threading/WakeSignal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vexal::threading {
namespace {

// Longer than any test may take: a rest that returns was ended by a raise, not by its limit.
constexpr auto kForever = std::chrono::hours(1);

TEST(WakeSignal, ARaiseEndsARestFromAnotherThread) {
  WakeSignal signal;
  std::thread poster([&signal] { signal.raise(); });
  EXPECT_TRUE(signal.rest(kForever));
  poster.join();
}

TEST(WakeSignal, ARaiseBeforeTheRestIsKeptForItAndTakenByIt) {
  WakeSignal signal;
  signal.raise();
  signal.raise();
  EXPECT_TRUE(signal.rest(kForever));
  EXPECT_FALSE(signal.rest(std::chrono::nanoseconds(0)));
}

TEST(WakeSignal, ARaiseEndsARestWithoutALimitAndIsTakenByIt) {
  WakeSignal signal;
  std::thread poster([&signal] { signal.raise(); });
  signal.restUntilRaised();
  poster.join();
  EXPECT_FALSE(signal.rest(std::chrono::nanoseconds(0)));
}

TEST(WakeSignal, WithoutARaiseARestEndsAtItsLimit) {
  WakeSignal signal;
  EXPECT_FALSE(signal.rest(std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace vexal::threading
