// The PLL advisor's computations: rate snapping, gain scaling, the coefficient design and the
// response of the designed loop.
#include "control/pll/PllDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/Exceptions.h"
#include "support/LogCapture.h"

namespace vexal::pll {
namespace {

// One requested rate in Hz and the exponent e expected for it, where the rate in use is 14062500 /
// 2^e.
struct SnapCase {
  double rate;
  uint64_t exponent;
};

// 3 MHz lies between 3515625 (e = 2) and 1757812.5 (e = 3) and is nearer the first. Exponents stop
// at 7, so 100 Hz gets 109863.28125 Hz. Zero, negative and NaN rates fall back to 0, and so does
// the smallest denormal, for which 14062500 divided by the rate overflows to infinity.
TEST(PllDesignTest, RatesSnapToTheNearestPowerOfTwoDivision) {
  const SnapCase cases[] = {
      {3000000.0, 2},
      {1e9, 0},
      {100.0, 7},
      {14062500.0, 0},
      {109863.28125, 7},
      {0.0, 0},
      {-5.0, 0},
      {std::numeric_limits<double>::denorm_min(), 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const SnapCase& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(snapRateExponent(c.rate), c.exponent);
  }
}

TEST(PllDesignTest, GainsScaleToTheLoopModelAndBack) {
  EXPECT_EQ(kpFromP(2.0), -360.0);
  EXPECT_EQ(kiFromI(1.0), -180.0 * 7.111111111111111e-08);
  EXPECT_EQ(kdFromD(1.0), -180.0 * 14062500.0);
  for (const double v : {1.0, -3.5, 1e-6, 123456.0}) {
    EXPECT_NEAR(pFromKp(kpFromP(v)), v, 1e-12 * std::abs(v));
    EXPECT_NEAR(iFromKi(kiFromI(v)), v, 1e-12 * std::abs(v));
    EXPECT_NEAR(dFromKd(kdFromD(v)), v, 1e-12 * std::abs(v));
  }
}

struct DesignCase {
  double target;
  int64_t order;
  double demodBandwidth;
  uint64_t rateExponent;
};

TEST(PllDesignTest, DemodulatorBandwidthAndRateComeFromTheOrdersTable) {
  // The table's result is multiplied by 1.02 before it is stored: the 10 Hz floor becomes 10.2,
  // and the row for 560 Hz gives 926.87 * 1.02, about 945.4 Hz.
  const DesignCase cases[] = {
      // Row 3 of the first-order table.
      {10000.0, 1, 17367.758484, 2},
      // Above the table's last bound the bound itself is used.
      {1e6, 1, 821832.44, 0},
      // The first row, linear in the target.
      {100.0, 4, 1.02 * 1.908153 * 100.0, 7},
      // The second-order table's second row.
      {560.0, 2, 1.02 * (-0.001046815 * 560.0 * 560.0 + 3.108542 * 560.0 - 485.6322), 6},
      // A bandwidth of 0 or below in the first row becomes 10 Hz.
      {-1.0, 1, 10.2, 7},
  };
  for (const DesignCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "T " << c.target << " order " << c.order);
    PllSettings s;
    s.targetBandwidth = c.target;
    s.order = c.order;
    // A value other than zero, so that the check below proves that the design clears the
    // derivative gain.
    s.kd = 5.0;
    design(s);
    EXPECT_NEAR(s.demodBandwidth, c.demodBandwidth, 1e-6 * c.demodBandwidth);
    EXPECT_EQ(s.rateExponent, c.rateExponent);
    EXPECT_EQ(s.rate, 14062500.0 / std::ldexp(1.0, static_cast<int>(c.rateExponent)));
    EXPECT_EQ(s.kd, 0.0);
    // Limiting the target to the table's range must not change the setting itself, not even for
    // 1e6 or -1.
    EXPECT_EQ(s.targetBandwidth, c.target);
  }
}

TEST(PllDesignTest, AnIllegalOrderIsLoggedAndDesignedAsFirstOrder) {
  PllSettings reference;
  design(reference);
  // These orders lie just outside 1 to 8, one on each side.
  for (const int64_t order : {0, 9}) {
    SCOPED_TRACE(order);
    // A new capture for each order keeps the previous order's warning from satisfying the check.
    test::LogCapture log;
    PllSettings s;
    s.order = order;
    design(s);
    EXPECT_TRUE(log.contains(logging::Severity::warning, "Illegal demodulator order " + std::to_string(order) + "."));
    EXPECT_EQ(s.order, 1);
    EXPECT_EQ(s.demodBandwidth, reference.demodBandwidth);
  }
}

TEST(PllDesignTest, DesignedLoopsAreStableNearTheirTarget) {
  for (const int64_t order : {1, 2, 4, 8}) {
    for (const double target : {1000.0, 10000.0}) {
      SCOPED_TRACE(testing::Message() << "T " << target << " order " << order);
      PllSettings s;
      s.targetBandwidth = target;
      s.order = order;
      // The design has to run first: it fills in the gains, demodulator bandwidth and rate that
      // computeResponse works from.
      design(s);
      EXPECT_NE(s.kp, 1.0);
      EXPECT_NE(s.ki, 0.0);
      const PllResponse r = computeResponse(s);
      EXPECT_TRUE(r.stable) << r.phaseMargin;
      EXPECT_GE(r.phaseMargin, 60.0);
      // The bandwidth may miss the target by a factor of two either way, so 1000 Hz accepts
      // results between 500 and 2000 Hz.
      EXPECT_GT(r.pllBandwidth, 0.5 * target);
      EXPECT_LT(r.pllBandwidth, 2.0 * target);
    }
  }
}

TEST(PllDesignTest, ResponseIsTheClosedLoopOnItsGrid) {
  PllSettings s;
  // Gains are given in the scale of the loop model: -180 corresponds to P = 1, and -1e-4 to I =
  // 7.8125.
  s.kp = -180.0;
  s.ki = -1e-4;
  s.rateExponent = 2;
  s.demodBandwidth = 17000.0;
  const PllResponse r = computeResponse(s);
  ASSERT_EQ(r.bodeGrid.size(), 250u);
  ASSERT_EQ(r.bodeX.size(), 250u);
  ASSERT_EQ(r.bodeY.size(), 250u);
  EXPECT_NEAR(r.bodeGrid.front(), 0.1, 1e-15);
  EXPECT_NEAR(r.bodeGrid.back(), 200000.0, 1e-6);
  // Integral action: the closed loop passes the lowest frequencies unchanged.
  EXPECT_NEAR(std::hypot(r.bodeX.front(), r.bodeY.front()), 1.0, 1e-3);
  EXPECT_EQ(r.stable, r.phaseMargin >= 60.0);
  EXPECT_GT(r.phaseMarginFrequency, 0.0);

  // The design replaces an illegal order with 1, but computeResponse does not correct it and
  // throws instead.
  s.order = 9;
  EXPECT_THROW(computeResponse(s), QVAPIException);
}

}  // namespace
}  // namespace vexal::pll
