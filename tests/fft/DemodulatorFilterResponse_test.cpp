/*
 * Checks filter gains against the closed form (1 + a²)^(-order/2), where a is 2π times bin index,
 * bin spacing and time constant, then changes one `update` argument at a time to show that the
 * gains held by the object follow it.
 */
#include "fft/DemodulatorFilterResponse.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vexal {
namespace {

constexpr double kTwoPi = 6.283185307179586;

TEST(DemodulatorFilterResponse, GainsAreTheMagnitudeOfTheFilterAtEachBin) {
  DemodulatorFilterResponse response;
  // A time constant of 1/2π with a spacing of 1 makes a equal the bin index, so bin 1 gives 1/√2.
  response.update(1.0 / kTwoPi, 1, 1.0, 4);
  EXPECT_EQ(response.at(0), 1.0);
  EXPECT_NEAR(response.at(1), 1 / std::sqrt(2.0), 1e-15);
  for (int order = 0; order <= 8; ++order) {
    response.update(1e-3, order, 50.0, 100);
    for (int i = 0; i < 100; ++i) {
      const double a = i * 50.0 * 1e-3 * kTwoPi;
      EXPECT_NEAR(response.at(i), std::pow(1 + a * a, -order / 2.0), 1e-14) << order << " " << i;
    }
  }
  response.update(1e-3, 0, 50.0, 100);
  EXPECT_EQ(response.at(99), 1.0) << "order 0 passes everything";
}

TEST(DemodulatorFilterResponse, RecomputesWhenAnyArgumentChanges) {
  DemodulatorFilterResponse response;
  response.update(1e-3, 2, 10.0, 8);
  const double before = response.at(7);
  response.update(1e-3, 2, 10.0, 8);
  EXPECT_EQ(response.at(7), before);
  response.update(1e-3, 2, 10.0, 16);
  EXPECT_EQ(response.at(7), before);
  EXPECT_LT(response.at(15), before) << "the new bins are computed";
  // Doubling the time constant doubles a at bin 7, so its gain must drop.
  response.update(2e-3, 2, 10.0, 16);
  EXPECT_LT(response.at(7), before);
  response.update(1e-3, 3, 10.0, 16);
  EXPECT_LT(response.at(7), before);
  response.update(1e-3, 2, 20.0, 16);
  EXPECT_LT(response.at(7), before);
}

}  // namespace
}  // namespace vexal
