/*
 * Checks the conversion between time constants and the integer codes of five device families. The
 * codes run in two ranges that meet at a switch time constant, so the tests pin the ends, the
 * seam, and the round trip from code to time constant and back. Refused families are covered last.
 */
#include "modules/instrument/HwTimeConstant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "foundation/Exceptions.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

// The families the constructor accepts; the last test covers ones it throws for.
constexpr DeviceFamily kFamilies[] = {DeviceFamily::ARVEL, DeviceFamily::BRALO, DeviceFamily::CIMRA,
                                      DeviceFamily::DORVIK, DeviceFamily::FENWY};

TEST(HwTimeConstantTest, RangeOfEveryFamily) {
  struct Case {
    DeviceFamily family;
    double tcMin, tcSwitch, tcMax;
  };
  const Case cases[] = {
      {DeviceFamily::ARVEL, 7.832e-7, 0.14227, 582.89},    {DeviceFamily::BRALO, 1.0259e-7, 0.018637, 76.355},
      {DeviceFamily::CIMRA, 3.3663e-7, 0.061152, 250.54},  {DeviceFamily::DORVIK, 1.0259e-7, 0.018637, 76.355},
      {DeviceFamily::FENWY, 3.0778e-8, 0.0055910, 22.906},
  };
  for (const Case& c : cases) {
    const HwTimeConstant hw(c.family);
    // The table holds five significant digits, hence a relative tolerance.
    EXPECT_NEAR(hw.minTimeConstant(), c.tcMin, 1e-4 * c.tcMin);
    EXPECT_NEAR(hw.switchTimeConstant(), c.tcSwitch, 1e-4 * c.tcSwitch);
    EXPECT_NEAR(hw.maxTimeConstant(), c.tcMax, 1e-4 * c.tcMax);
    // Codes run against the time constant: the shortest gets the largest code, the longest gets 1.
    EXPECT_EQ(hw.toCode(hw.minTimeConstant()), 0x3FFFFu);
    EXPECT_EQ(hw.toCode(hw.maxTimeConstant()), 1u);
  }
}

TEST(HwTimeConstantTest, ValuesOutsideTheRangeAreClamped) {
  for (DeviceFamily family : kFamilies) {
    const HwTimeConstant hw(family);
    for (double below : {0.0, -1.0, 1e-300, hw.minTimeConstant() * 0.5}) EXPECT_EQ(hw.toCode(below), 0x3FFFFu);
    // NaN compares false with everything, yet it must land on the longest time constant, like
    // infinity.
    for (double above : {hw.maxTimeConstant() * 2, 1e300, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()}) {
      EXPECT_EQ(hw.toCode(above), 1u);
    }
  }
}

TEST(HwTimeConstantTest, CoarseCoefficientOneHasTheFineSwitchCodeAsLongerNeighbour) {
  for (DeviceFamily family : kFamilies) {
    const HwTimeConstant hw(family);
    // A relative step of 1e-7 leaves the fine range but stays far closer to the switch than to
    // coarse coefficient 2.
    const double justBelow = hw.switchTimeConstant() * (1 - 1e-7);
    EXPECT_EQ(hw.toCode(justBelow), 4097u);
    EXPECT_EQ(hw.toCode(hw.switchTimeConstant()), 4097u);
  }
}

TEST(HwTimeConstantTest, EveryUsedCodeRoundTrips) {
  for (DeviceFamily family : kFamilies) {
    const HwTimeConstant hw(family);
    // Fine codes above 4097 and the coarse coefficient 1 lie on the other range's side of the switch.
    for (std::uint32_t code = 1; code <= 4097; ++code) ASSERT_EQ(hw.toCode(hw.toTimeConstant(code)), code);
    // Coarse codes are 0x20000 plus the coefficient, so this starts at coefficient 2.
    for (std::uint32_t code = 0x20002; code <= 0x3FFFF; ++code) {
      ASSERT_EQ(hw.toCode(hw.toTimeConstant(code)), code);
    }
  }
}

TEST(HwTimeConstantTest, QuantisingTwiceChangesNothing) {
  std::mt19937_64 random(7);
  for (DeviceFamily family : kFamilies) {
    const HwTimeConstant hw(family);
    // Drawing the logarithm evenly gives each decade equal weight; ARVEL spans almost nine.
    std::uniform_real_distribution<double> exponent(std::log(hw.minTimeConstant()), std::log(hw.maxTimeConstant()));
    for (int i = 0; i < 20000; ++i) {
      const double tc = std::exp(exponent(random));
      const double q = hw.toTimeConstant(hw.toCode(tc));
      ASSERT_GE(q, hw.minTimeConstant());
      ASSERT_LE(q, hw.maxTimeConstant());
      // Exact equality holds only if a quantised value maps back to its own code.
      ASSERT_EQ(hw.toTimeConstant(hw.toCode(q)), q) << tc;
    }
  }
}

TEST(HwTimeConstantTest, BraloAndDorvikAgree) {
  const HwTimeConstant bralo(DeviceFamily::BRALO);
  const HwTimeConstant dorvik(DeviceFamily::DORVIK);
  // The sweep starts below the minimum and ends above the maximum, so clamping is compared too.
  for (double tc = 1e-8; tc < 200; tc *= 1.01) ASSERT_EQ(bralo.toCode(tc), dorvik.toCode(tc)) << tc;
}

TEST(HwTimeConstantTest, OtherFamiliesAreRefused) {
  for (DeviceFamily family : {DeviceFamily::none, DeviceFamily::ESMOR, DeviceFamily::FENWYACC, DeviceFamily::unknown}) {
    // The braces matter: with parentheses the statement would declare a variable called family.
    EXPECT_EQ(test::thrownText<QVAPIException>([&] { HwTimeConstant{family}; }), "Unknown device family.");
  }
}

}  // namespace
}  // namespace vexal
