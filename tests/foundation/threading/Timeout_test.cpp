// Deadlines against a shared, hand-driven clock.
#include "foundation/threading/Timeout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vexal {
namespace {

// A clock the test moves by hand; counts how often the tracker reads it.
struct ManualClock {
  int64_t time = 1'000;
  int reads = 0;
  // The lambda captures this clock's address, so the clock must stay in place for as long as the
  // tracker may call it.
  std::shared_ptr<TimeTracker> tracker() {
    return std::make_shared<TimeTracker>([this] {
      ++reads;
      return time;
    });
  }
};

class TimeoutTest : public ::testing::Test {
 protected:
  ManualClock clock_;
  // Must stay declared below clock_: members initialise in declaration order, and this initialiser
  // already calls into the clock. The tracker is shared, so a test can refresh it directly while a
  // timeout is using it.
  std::shared_ptr<TimeTracker> tracker_ = clock_.tracker();
};

TEST_F(TimeoutTest, ZeroDurationExpiresOnlyStrictlyAfterTheDeadline) {
  // The deadline is 1000 + 0, equal to the current time, and equality does not count as expired.
  Timeout timeout(tracker_, 0, 0);
  EXPECT_FALSE(timeout.expired());
  clock_.time += 1;
  EXPECT_FALSE(timeout.expired()) << "expired() must not read the clock itself";
  tracker_->update();
  EXPECT_TRUE(timeout.expired());
}

TEST_F(TimeoutTest, DeadlineIsTrackerTimePlusDuration) {
  Timeout timeout(tracker_, 500, 0);
  clock_.time += 500;
  // With a deadline of 1000 + 500 = 1500, the reading 1500 is still in time and 1501 is late. The
  // reset then counts from 1501 and returns 2001.
  EXPECT_FALSE(timeout.expiredRefreshing());
  clock_.time += 1;
  EXPECT_TRUE(timeout.expiredRefreshing());
  EXPECT_EQ(timeout.reset(), clock_.time + 500);
  EXPECT_FALSE(timeout.expired());
}

TEST_F(TimeoutTest, StopFreezesBothTestsUntilReset) {
  Timeout timeout(tracker_, 10, 0);
  EXPECT_FALSE(timeout.expired());
  timeout.stop();
  EXPECT_TRUE(timeout.isStopped());
  clock_.time += 1'000;
  tracker_->update();
  EXPECT_FALSE(timeout.expired());
  EXPECT_FALSE(timeout.expiredRefreshing());
  // The tracker stands at 2000, so the reset gives a deadline of 2010, which the reading of 2011
  // passes.
  timeout.reset();
  EXPECT_FALSE(timeout.isStopped());
  clock_.time += 11;
  EXPECT_TRUE(timeout.expiredRefreshing());
}

TEST_F(TimeoutTest, RestartKeepsTheStoppedState) {
  Timeout timeout(tracker_, 10, 0);
  timeout.stop();
  clock_.time += 100;
  tracker_->update();
  // Unlike reset(), restart() does not lift a stop.
  timeout.restart();
  EXPECT_TRUE(timeout.isStopped());
  EXPECT_FALSE(timeout.expired());
}

TEST_F(TimeoutTest, RefreshIntervalReadsTheClockEveryThirdCall) {
  Timeout timeout(tracker_, 1'000'000, 2);
  timeout.reset();
  // Taken after construction and reset() so that only reads made by the nine calls count.
  const int readsBefore = clock_.reads;
  std::vector<int> callsThatRead;
  for (int call = 1; call <= 9; ++call) {
    const int reads = clock_.reads;
    timeout.expiredRefreshing();
    if (clock_.reads != reads) {
      callsThatRead.push_back(call);
    }
  }
  // An interval of 2 lets two calls go by without a read before the next one reads, hence calls 3,
  // 6 and 9. An interval of 0, as in the other tests, reads on every call.
  EXPECT_EQ(callsThatRead, (std::vector<int>{3, 6, 9}));
  EXPECT_EQ(clock_.reads - readsBefore, 3);
}

TEST_F(TimeoutTest, ARefreshByOneTimeoutAdvancesTheOthersOnTheSameTracker) {
  Timeout refreshing(tracker_, 100, 0);
  Timeout passive(tracker_, 50, 0);
  clock_.time += 75;
  // The clock is at 1075, past this deadline of 1050, but the tracker still holds 1000. The
  // refreshing timeout, due at 1100, brings in the new time without expiring itself.
  EXPECT_FALSE(passive.expired());
  EXPECT_FALSE(refreshing.expiredRefreshing());
  EXPECT_TRUE(passive.expired());
  EXPECT_EQ(passive.now(), clock_.time);
}

TEST(TimeoutDefault, OwnsATrackerAndIsNotExpiredAtItsDeadline) {
  Timeout timeout;
  EXPECT_FALSE(timeout.expired());
  EXPECT_FALSE(timeout.isStopped());
}

TEST(TimeTrackerClock, RealClockAdvancesAndNeverGoesBack) {
  auto tracker = std::make_shared<TimeTracker>();
  const int64_t first = tracker->now();
  int64_t previous = first;
  for (int i = 0; i < 1000; ++i) {
    tracker->update();
    // Equal readings are allowed, since two updates can fall within one tick of the clock.
    ASSERT_GE(tracker->now(), previous);
    previous = tracker->now();
  }
  // A frozen clock would pass the loop above; across a sleep the real one must move by its length.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  tracker->update();
  // The tracker counts in nanoseconds: 5 ms is 5'000'000.
  EXPECT_GE(tracker->now() - first, 5'000'000);
  EXPECT_EQ(tracker->now(), tracker->now()) << "now() reads the tracker, not the clock";
}

}  // namespace
}  // namespace vexal
