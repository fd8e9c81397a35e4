#include "foundation/utilities/DemodulatorFilter.h"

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

// The instruments' filter constants as the filter table lists them, per order 0 to 8: each
// factor must be exactly the double nearest to its decimal text.
struct FactorRow {
  double factor3dB;
  double factorNEBW;
};
constexpr FactorRow kFactorTable[9] = {
    {1, 1},
    {1, 1.570796326794897},
    {0.643594252905583, 0.785398163397448},
    {0.509824528533959, 0.589048622548086},
    {0.434979442046082, 0.490873852123405},
    {0.385614256734674, 0.429512264413489},
    {0.349945779099238, 0.386562922927733},
    {0.322629065141088, 0.354349660176354},
    {0.300845030979835, 0.329039104803442},
};

TEST(DemodulatorFilterTest, FactorsAreTheTabulatedConstantsExactly) {
  for (int n = 0; n <= 8; ++n) {
    EXPECT_EQ(DemodulatorFilter(n).factor3dB(), kFactorTable[n].factor3dB) << n;
    EXPECT_EQ(DemodulatorFilter(n).factorNEBW(), kFactorTable[n].factorNEBW) << n;
  }
}

TEST(DemodulatorFilterTest, FactorTablesAgreeWithTheirClosedForms) {
  // An independent plausibility check of the table above: the 3 dB factors are the closed form to
  // the last digit; the instruments' NEBW constants for orders 5 to 8 differ from it in the sixth.
  for (int n = 1; n <= 8; ++n) {
    EXPECT_NEAR(kFactorTable[n].factor3dB, expected3dB(n), 1e-14) << n;
    EXPECT_NEAR(kFactorTable[n].factorNEBW, expectedNEBW(n), 1e-5 * expectedNEBW(n)) << n;
  }
}

TEST(DemodulatorFilterTest, SettlingTimesAreTheTabulatedValuesExactly) {
  // Orders 1 to 8 (order 0 settles like order 1) under the keys 0.5, 1, 2, 4, 8, 16, 20 and 30.
  const double keys[8] = {0.5, 1, 2, 4, 8, 16, 20, 30};
  const double table[8][8] = {
      {0.5, 1, 2, 4, 8, 16, 20, 30},
      {1.358, 2.147, 3.505, 5.937, 10.44, 19.0, 23.19, 33.5},
      {2.261, 3.259, 4.878, 7.631, 12.52, 21.54, 25.89, 36.58},
      {3.182, 4.352, 6.187, 9.208, 14.43, 23.85, 28.35, 39.31},
      {4.114, 5.434, 7.457, 10.71, 16.23, 26.02, 30.65, 41.7},
      {5.054, 6.509, 8.698, 12.17, 17.95, 28.08, 32.83, 44.34},
      {5.999, 7.576, 9.919, 13.58, 19.62, 30.05, 34.92, 46.77},
      {6.948, 8.639, 11.12, 14.97, 21.24, 31.97, 36.95, 48.85},
  };
  for (int n = 0; n <= 8; ++n) {
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(DemodulatorFilter(n).settlingTimeConstants(std::exp(-keys[k])), table[n == 0 ? 0 : n - 1][k])
          << "order " << n << " key " << keys[k];
    }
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
    for (auto call :
         {+[](const DemodulatorFilter& f) { f.factor3dB(); }, +[](const DemodulatorFilter& f) { f.factorNEBW(); },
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
