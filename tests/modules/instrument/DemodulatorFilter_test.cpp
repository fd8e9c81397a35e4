#include "modules/instrument/DemodulatorFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "foundation/Exceptions.h"

namespace vexal {
namespace {

// Independent forms of the tabulated constants, to catch transcription slips.
double expected3dB(int n) { return std::sqrt(std::pow(2.0, 1.0 / n) - 1); }

double expectedNEBW(int n) {
  // pi * (2n-2)! / (2^(2n-1) * ((n-1)!)^2)
  return std::numbers::pi * std::tgamma(2.0 * n - 1) / (std::pow(2.0, 2 * n - 1) * std::pow(std::tgamma(n), 2));
}

// Upper regularised incomplete gamma function for integer order n.
double upperGammaQ(int n, double t) {
  double term = 1;
  double sum = 1;
  for (int k = 1; k < n; ++k) {
    term *= t / k;
    sum += term;
  }
  return std::exp(-t) * sum;
}

// The time t at which Q(n, t) = exp(-v): when an order-n filter's step response is within e^-v of its end.
double settlingTime(int n, double v) {
  double lo = 0;
  double hi = 200;
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    (upperGammaQ(n, mid) > std::exp(-v) ? lo : hi) = mid;
  }
  return lo;
}

TEST(DemodulatorFilterTest, FactorTablesMatchTheirClosedForms) {
  EXPECT_EQ(DemodulatorFilter(0).factor3dB(), 1.0);
  EXPECT_EQ(DemodulatorFilter(0).factorNEBW(), 1.0);
  for (int n = 1; n <= 8; ++n) {
    EXPECT_NEAR(DemodulatorFilter(n).factor3dB(), expected3dB(n), 1e-14) << n;
    // The instruments' NEBW constants for orders 5 to 8 differ from the closed form in the sixth digit.
    EXPECT_NEAR(DemodulatorFilter(n).factorNEBW(), expectedNEBW(n), 1e-5 * expectedNEBW(n)) << n;
  }
}

TEST(DemodulatorFilterTest, SettlingTableMatchesStepResponse) {
  const double keys[] = {0.5, 1, 2, 4, 8, 16, 20, 30};
  for (int n = 1; n <= 8; ++n) {
    for (double v : keys) {
      const double tabulated = DemodulatorFilter(n).settlingTimeConstants(std::exp(-v));
      // The tabulated times are approximations themselves (up to 0.4 % off at the last key),
      // close enough to catch a slip in their leading digits.
      const double tolerance = v < 30 ? 1e-3 : 4e-3;
      EXPECT_NEAR(tabulated, settlingTime(n, v), tolerance * tabulated) << "order " << n << " key " << v;
    }
  }
}

TEST(DemodulatorFilterTest, Bandwidths) {
  const DemodulatorFilter filter(4);
  EXPECT_NEAR(filter.timeConstantToBandwidth3dB(1e-3), 69.23, 0.005);
  EXPECT_DOUBLE_EQ(filter.timeConstantToBandwidth3dB(1e-3), 0.434979442046082 / (0.002 * 3.141592653589793));
  EXPECT_NEAR(filter.timeConstantToBandwidthNEBW(1e-3), 78.12, 0.005);
  EXPECT_DOUBLE_EQ(filter.bandwidth3dBToNEBW(100), 0.490873852123405 * 100 / 0.434979442046082);
  // Time constants of zero or below are taken as 1 fs.
  for (double tc : {0.0, -1.0}) {
    EXPECT_DOUBLE_EQ(filter.timeConstantToBandwidth3dB(tc), 0.434979442046082 / (2e-15 * 3.141592653589793));
  }
}

TEST(DemodulatorFilterTest, SettlingInterpolatesAndClamps) {
  EXPECT_NEAR(DemodulatorFilter(1).settlingTimeConstants(0.001), -std::log(0.001), 1e-12);
  EXPECT_NEAR(DemodulatorFilter(0).settlingTimeConstants(0.001), -std::log(0.001), 1e-12);
  const double v = -std::log(0.001);
  const double c = (v - 8) / (4.0 - 8);
  EXPECT_DOUBLE_EQ(DemodulatorFilter(8).settlingTimeConstants(0.001), (14.97 - 21.24) * c + 21.24);
  EXPECT_EQ(DemodulatorFilter(8).settlingTimeConstants(std::exp(-4.0)), 14.97);
  EXPECT_EQ(DemodulatorFilter(3).settlingTimeConstants(1), 2.261);
  EXPECT_EQ(DemodulatorFilter(3).settlingTimeConstants(5), 2.261);
  EXPECT_EQ(DemodulatorFilter(3).settlingTimeConstants(1e-20), 36.58);
  EXPECT_EQ(DemodulatorFilter(3).settlingTimeConstants(0), 36.58);
}

TEST(DemodulatorFilterTest, IllegalOrdersThrow) {
  for (std::int64_t order : {-1, 9, 100}) {
    const DemodulatorFilter filter(order);
    for (auto call : {+[](const DemodulatorFilter& f) { f.factor3dB(); },
                      +[](const DemodulatorFilter& f) { f.factorNEBW(); },
                      +[](const DemodulatorFilter& f) { f.timeConstantToBandwidth3dB(1); },
                      +[](const DemodulatorFilter& f) { f.timeConstantToBandwidthNEBW(1); },
                      +[](const DemodulatorFilter& f) { f.bandwidth3dBToNEBW(1); },
                      +[](const DemodulatorFilter& f) { f.settlingTimeConstants(0.1); }}) {
      try {
        call(filter);
        ADD_FAILURE() << "order " << order << " accepted";
      } catch (const QVAPIException& e) {
        EXPECT_STREQ(e.what(), "Illegal order for demodulator.");
        EXPECT_EQ(e.errorCode(), 0x8000);
      }
    }
  }
}

TEST(DemodulatorFilterTest, ThousandTimeConstants) {
  EXPECT_TRUE(spansThousandTimeConstants(1e-7, 0));
  EXPECT_TRUE(spansThousandTimeConstants(1e-7, -5));
  EXPECT_FALSE(spansThousandTimeConstants(1e-3, 0.999));
  EXPECT_FALSE(spansThousandTimeConstants(1e-3, 0));
  EXPECT_TRUE(spansThousandTimeConstants(1e-3, 1));
  EXPECT_FALSE(spansThousandTimeConstants(1e-3, -1));
  EXPECT_TRUE(spansThousandTimeConstants(1e-3, 1e300));
}

}  // namespace
}  // namespace vexal
