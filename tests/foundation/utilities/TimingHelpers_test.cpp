// Sequence numbers, versions, numeric one-liners, the exit guard and sleeping.
#include "foundation/utilities/ExitGuard.h"
#include "foundation/utilities/NumericHelpers.h"
#include "foundation/platform/Platform.h"
#include "connection/binmsg/SequenceNumber.h"
#include "foundation/utilities/VersionInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

namespace vexal {
namespace {

TEST(SequenceNumberTest, RunsFromOneTo65535AndWrapsToOneNeverZero) {
  SequenceNumber counter;
  resetSequenceNumber(counter);
  EXPECT_EQ(nextSequenceNumber(counter), 1);
  uint16_t last = 1;
  for (int i = 2; i <= 65535; ++i) {
    last = nextSequenceNumber(counter);
    ASSERT_NE(last, 0);
  }
  EXPECT_EQ(last, 65535);
  EXPECT_EQ(nextSequenceNumber(counter), 1);
  EXPECT_EQ(nextSequenceNumber(counter), 2);
  resetSequenceNumber(counter);
  EXPECT_EQ(nextSequenceNumber(counter), 1);
}

TEST(VersionInfoTest, LibraryVersionPacksAndUnpacks) {
  const VersionInfo version = currentVersionInfo();
  EXPECT_EQ(version, VersionInfo(22, 2, 26577));
  EXPECT_EQ(version.toString(), "22.2.26577");
  EXPECT_EQ(version.toPacked(), 0x160267D1u);
  EXPECT_EQ(version.toPacked() >> 24, 22u);
  EXPECT_EQ(version.toPacked() >> 16 & 0xFF, 2u);
  EXPECT_EQ(version.toPacked() & 0xFFFF, 26577u);
  EXPECT_EQ(version.toRevisionNumber(), 220226577u);
  EXPECT_EQ(VersionInfo::fromPacked(version.toPacked()), version);
  EXPECT_EQ(VersionInfo::fromRevisionNumber(220226577u), version);
  std::ostringstream out;
  out << version;
  EXPECT_EQ(out.str(), "22.2.26577");
}

TEST(VersionInfoTest, WideFieldsAreCutByMaskAndModulus) {
  const VersionInfo wide(1, 300, 70000);
  EXPECT_EQ(VersionInfo::fromPacked(wide.toPacked()), VersionInfo(1, 44, 70000 & 0xFFFF));
  EXPECT_EQ(VersionInfo::fromRevisionNumber(wide.toRevisionNumber()), VersionInfo(1, 0, 70000));
  EXPECT_EQ(VersionInfo(123, 4, 5).toRevisionNumber(), 23u * 10'000'000 + 4u * 100'000 + 5u);
}

TEST(VersionInfoTest, OrderIsMajorThenMinorThenRevision) {
  EXPECT_FALSE(VersionInfo(1, 10, 5) < VersionInfo(1, 9, 500));
  EXPECT_TRUE(VersionInfo(1, 9, 500) < VersionInfo(1, 10, 5));
  EXPECT_TRUE(VersionInfo(1, 9, 5) < VersionInfo(2, 0, 0));
  EXPECT_TRUE(VersionInfo(1, 9, 5) < VersionInfo(1, 9, 6));
  EXPECT_FALSE(VersionInfo(1, 9, 5) < VersionInfo(1, 9, 5));
}

TEST(NumericHelpersTest, ExactComparisonAndTruncation) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(doubleEquals(nan, nan));
  EXPECT_FALSE(floatEquals(std::nanf(""), 1.0f));
  EXPECT_TRUE(doubleEquals(0.0, -0.0));
  EXPECT_TRUE(floatEquals(0.0f, -0.0f));
  EXPECT_FALSE(doubleEquals(0.1 + 0.2, 0.3));
  EXPECT_EQ(doubleToInt64(-2.7), -2);
  EXPECT_EQ(doubleToInt64(2.7), 2);
  EXPECT_EQ(doubleToInt64(nan), 0);
  EXPECT_EQ(doubleToInt64(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(doubleToInt64(-1e300), std::numeric_limits<int64_t>::min());
}

TEST(NumericHelpersTest, TimestampDifferenceIsSignedAcrossWrap) {
  EXPECT_EQ(timestampDifference(100, 150), 50);
  EXPECT_EQ(timestampDifference(150, 100), -50);
  EXPECT_EQ(timestampDifference(UINT64_MAX - 4, 5), 10);
}

TEST(ExitGuardTest, RunsItsActionOnceOnScopeExitAndThrowsWhenEmpty) {
  int calls = 0;
  {
    ExitGuard guard([&] { ++calls; });
    EXPECT_EQ(calls, 0);
  }
  EXPECT_EQ(calls, 1);
  EXPECT_THROW({ ExitGuard empty{std::function<void()>()}; }, std::bad_function_call);
}

TEST(SleepTest, ZeroAndNegativeCountsReturnAtOnce) {
  const int64_t before = detail::monotonicNanoseconds();
  sleepMilliseconds(0);
  sleepMilliseconds(-1000);
  EXPECT_LT(detail::monotonicNanoseconds() - before, 500'000'000) << "a count of 0 or less must not sleep";
  sleepMilliseconds(2);
  EXPECT_GE(detail::monotonicNanoseconds() - before, 2'000'000);
}

} // namespace
} // namespace vexal
