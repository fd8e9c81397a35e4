// Versions, numeric one-liners and the exit guard.
#include "foundation/utilities/ExitGuard.h"
#include "foundation/utilities/NumericHelpers.h"
#include "foundation/utilities/VersionInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

namespace vexal {
namespace {

TEST(VersionInfoTest, LibraryVersionPacksAndUnpacks) {
  const VersionInfo version = currentVersionInfo();
  // The library's version is written out here and in the packed, revision and text forms below, so
  // a version change means editing them together.
  EXPECT_EQ(version, VersionInfo(22, 2, 26577));
  EXPECT_EQ(version.toString(), "22.2.26577");
  // The major number takes the top byte, the minor the next and the revision the low 16 bits: 22
  // is 0x16, 2 is 0x02 and 26577 is 0x67D1.
  EXPECT_EQ(version.toPacked(), 0x160267D1u);
  EXPECT_EQ(version.toPacked() >> 24, 22u);
  EXPECT_EQ(version.toPacked() >> 16 & 0xFF, 2u);
  EXPECT_EQ(version.toPacked() & 0xFFFF, 26577u);
  // Decimal packing: 22 * 10,000,000 + 2 * 100,000 + 26577 = 220226577.
  EXPECT_EQ(version.toRevisionNumber(), 220226577u);
  EXPECT_EQ(VersionInfo::fromPacked(version.toPacked()), version);
  EXPECT_EQ(VersionInfo::fromRevisionNumber(220226577u), version);
  std::ostringstream out;
  out << version;
  EXPECT_EQ(out.str(), "22.2.26577");
}

TEST(VersionInfoTest, WideFieldsAreCutByMaskAndModulus) {
  // Both fields are too wide. Packing keeps 300 & 0xFF = 44 and 70000 & 0xFFFF = 4464; the decimal
  // form keeps 300 % 100 = 0 and has room for 70000.
  const VersionInfo wide(1, 300, 70000);
  EXPECT_EQ(VersionInfo::fromPacked(wide.toPacked()), VersionInfo(1, 44, 70000 & 0xFFFF));
  EXPECT_EQ(VersionInfo::fromRevisionNumber(wide.toRevisionNumber()), VersionInfo(1, 0, 70000));
  EXPECT_EQ(VersionInfo(123, 4, 5).toRevisionNumber(), 23u * 10'000'000 + 4u * 100'000 + 5u);
}

TEST(VersionInfoTest, OrderIsMajorThenMinorThenRevision) {
  // The higher minor number decides before the revision is looked at, and 10 ranks above 9 as a
  // number, not as text.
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
  // Values beyond the range end at its limits and NaN gives 0, where a plain cast would be
  // undefined behaviour.
  EXPECT_EQ(doubleToInt64(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(doubleToInt64(-1e300), std::numeric_limits<int64_t>::min());
}

TEST(NumericHelpersTest, TimestampDifferenceIsSignedAcrossWrap) {
  EXPECT_EQ(timestampDifference(100, 150), 50);
  EXPECT_EQ(timestampDifference(150, 100), -50);
  // Five steps lead from UINT64_MAX - 4 round to 0 and five more to 5, which makes 10.
  EXPECT_EQ(timestampDifference(UINT64_MAX - 4, 5), 10);
}

TEST(ExitGuardTest, RunsItsActionOnceOnScopeExitAndThrowsWhenEmpty) {
  int calls = 0;
  {
    // The inner block ends the guard's lifetime, so the count can be read before and after the
    // action runs.
    ExitGuard guard([&] { ++calls; });
    EXPECT_EQ(calls, 0);
  }
  EXPECT_EQ(calls, 1);
  EXPECT_THROW({ ExitGuard empty{std::function<void()>()}; }, std::bad_function_call);
}

}  // namespace
}  // namespace vexal
