/*
 * Checks when a repeated log text may be written again, first on a bare throttle and then through
 * the throttling macro with the console captured. The throttle tests share one pattern: set now_,
 * call allow with an interval and a text, and compare the answer. Together they fix the edge of
 * the interval, which of two intervals decides and which one prunes, and that texts do not affect
 * each other. The macro tests then show that the finished text is what gets compared, even while
 * logging is off.
 */
#include "support/LoggingFixture.h"

#include "foundation/logging/LogThrottle.h"

namespace vexal::logging::testing {
namespace {

using namespace std::chrono_literals;

// The throttle's clock counts nanoseconds, so tests can step by whole seconds and also land one
// nanosecond past a limit.
constexpr int64_t second = 1'000'000'000;

TEST(Fnv1aTest, MatchesTheReferenceValues) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
}

/// A throttle whose clock the test moves by hand.
class LogThrottleTest : public ::testing::Test {
 protected:
  int64_t now_ = 1000 * second;
  // The lambda reads now_ through the fixture at each call, so assigning now_ is all it takes to
  // move the throttle's time.
  LogThrottle throttle_{[this] { return now_; }};
};

TEST_F(LogThrottleTest, RepeatPassesOnlyStrictlyAfterTheInterval) {
  const struct {
    int64_t at;
    bool passes;
  } steps[] = {
      {0, true},               // first time
      {1 * second, false},     // within the interval
      {5 * second, false},     // exactly the interval after the one let through
      {5 * second + 1, true},  // just after: passes and restarts the interval
      {10 * second, false},    // 5 s minus 1 ns after the last one let through
      {10 * second + 2, true},
  };
  const int64_t start = now_;
  for (const auto& step : steps) {
    // Offsets count from the start, not from the step before. The last step is 10 s + 2 ns, which
    // is 5 s + 1 ns after the text let through at 5 s + 1 ns, so it passes.
    now_ = start + step.at;
    EXPECT_EQ(throttle_.allow(5s, "overflow"), step.passes) << "at " << step.at << " ns";
  }
}

TEST_F(LogThrottleTest, DroppedRepeatsDoNotRefreshTheStoredTime) {
  std::vector<int> passedAt;
  const int64_t start = now_;
  for (int i = 0; i <= 20; ++i) {
    now_ = start + i * second;
    if (throttle_.allow(5s, "every second")) {
      passedAt.push_back(i);
    }
  }
  // Second 5 is not more than 5 s after 0, so 6 is the first to pass, then 12 and 18. If dropped
  // repeats refreshed the time, a text logged every second would pass once and then never again.
  EXPECT_EQ(passedAt, (std::vector<int>{0, 6, 12, 18}));
}

TEST_F(LogThrottleTest, AForgottenTextPassesAgainAndTheOthersStayHeldBack) {
  EXPECT_TRUE(throttle_.allow(5s, "a"));
  EXPECT_TRUE(throttle_.allow(5s, "b"));
  throttle_.forget("a");
  // Forgetting a text without an entry must change nothing.
  throttle_.forget("never logged");
  EXPECT_TRUE(throttle_.allow(5s, "a"));
  // The call that passed after forget stored the text anew, so it is held back again.
  EXPECT_FALSE(throttle_.allow(5s, "a"));
  EXPECT_FALSE(throttle_.allow(5s, "b"));
}

TEST_F(LogThrottleTest, DifferentTextsAreThrottledApart) {
  EXPECT_TRUE(throttle_.allow(5s, "a"));
  EXPECT_TRUE(throttle_.allow(5s, "b"));
  EXPECT_FALSE(throttle_.allow(5s, "a"));
  EXPECT_EQ(throttle_.size(), 2u);
}

TEST_F(LogThrottleTest, DecisionUsesTheNewIntervalAndPruningTheStoredOne) {
  const int64_t start = now_;
  EXPECT_TRUE(throttle_.allow(10s, "text"));
  now_ = start + 3 * second;
  EXPECT_TRUE(throttle_.allow(2s, "text")) << "3 s is more than the new 2 s interval";
  // The entry survived pruning (its own interval is 10 s), so the passing record did not refresh it.
  now_ = start + 6 * second;
  EXPECT_TRUE(throttle_.allow(5s, "text")) << "6 s after the stored time, not 3 s";
  now_ = start + 10 * second;
  // At exactly 10 s the entry is not yet pruned, and 10 s is less than the 20 s asked for.
  EXPECT_FALSE(throttle_.allow(20s, "text"));
  now_ = start + 10 * second + 1;
  EXPECT_TRUE(throttle_.allow(20s, "other")) << "prunes the old entry";
  EXPECT_TRUE(throttle_.allow(20s, "text")) << "entry gone after its stored 10 s";
  now_ = start + 25 * second;
  // Stored at 10 s + 1 ns, the text is now almost 15 s old: more than 1 s, so it passes, but less
  // than its stored 20 s, so it stays.
  EXPECT_TRUE(throttle_.allow(1s, "text")) << "the decision takes the new 1 s interval";
  EXPECT_EQ(throttle_.size(), 2u) << "the entry keeps its stored 20 s and is not pruned";
}

TEST_F(LogThrottleTest, ExpiredEntriesArePrunedOnAnyCall) {
  const int64_t start = now_;
  EXPECT_TRUE(throttle_.allow(1s, "short"));
  EXPECT_TRUE(throttle_.allow(60s, "long"));
  now_ = start + 2 * second;
  // This call drops its own text and still prunes "short", whose 1 s is over.
  EXPECT_FALSE(throttle_.allow(60s, "long"));
  EXPECT_EQ(throttle_.size(), 1u);
}

using ThrottledLogRecordTest = LoggingFixture;

TEST_F(ThrottledLogRecordTest, IdenticalTextWithinTheIntervalIsWrittenOnce) {
  ASSERT_TRUE(startLogging("unit", "", false));
  for (int i = 0; i < 3; ++i) {
    VEXAL_LOG_THROTTLED(warning, 5) << "sample loss on "
                                    << "dev1";
  }
  VEXAL_LOG_THROTTLED(warning, 5) << "sample loss on "
                                  << "dev2";
  const auto written = lines(console_->text());
  ASSERT_EQ(written.size(), 2u) << console_->text();
  EXPECT_TRUE(written[0].ends_with("[warning] sample loss on dev1"));
  EXPECT_TRUE(written[1].ends_with("[warning] sample loss on dev2"));
}

TEST_F(ThrottledLogRecordTest, TextSeenWhileLoggingIsOffStaysThrottledAfterStart) {
  ASSERT_FALSE(isLoggingEnabled());
  VEXAL_LOG_THROTTLED(warning, 5) << "claimed while off";
  ASSERT_TRUE(startLogging("unit", "", false));
  // A different statement with the same text is held back too, because the text was claimed
  // although nothing was written.
  VEXAL_LOG_THROTTLED(warning, 5) << "claimed while off";
  EXPECT_EQ(console_->text(), "");
}

}  // namespace
}  // namespace vexal::logging::testing
