/*
 * Runs the simplex search on small objectives and pins its result, its progress reports and its
 * warning at the iteration limit. The main objective is a bowl with its minimum at (1, -2), so a
 * finished search can be checked directly. The other cases stop the search early or give it
 * nothing to improve, through a zero limit, a constant objective, an empty start or an exception.
 * Log captures are created before the search so that they see its warning.
 */
#include "control/NelderMead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "support/LogCapture.h"

namespace vexal::control {
namespace {

constexpr double kTolerance = 2.220446049250313e-8;
const char* const kLimitWarning = "Iteration limit achieves, result may not be optimal.";

double bowl(const std::vector<double>& x) { return (x[0] - 1) * (x[0] - 1) + (x[1] + 2) * (x[1] + 2); }

TEST(NelderMeadTest, ReachesTheMinimumOfABowl) {
  test::LogCapture log;
  std::vector<double> reported;
  const auto result = nelderMead(bowl, {10, 10}, kTolerance, {}, 100000, [&](double p) { reported.push_back(p); });
  ASSERT_EQ(result.size(), 2u);
  EXPECT_NEAR(result[0], 1.0, 1e-6);
  EXPECT_NEAR(result[1], -2.0, 1e-6);
  EXPECT_FALSE(log.contains(kLimitWarning));
  // The first report is 0; later ones never exceed 1.
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.front(), 0.0);
  for (const double p : reported) EXPECT_LE(p, 1.0);
}

// The first simplex is made by scaling coordinates, which leaves a 0 at 0. All vertices then share
// that 0, and combining them cannot leave it, so the result keeps 0 although the minimum lies at
// 1.
TEST(NelderMeadTest, ACoordinateStartingAtZeroNeverMoves) {
  const auto result = nelderMead(bowl, {0, 10}, kTolerance, {}, 100000, {});
  EXPECT_EQ(result[0], 0.0);
}

TEST(NelderMeadTest, NoIterationsGiveTheFirstVertexAndTheWarning) {
  test::LogCapture log;
  int evaluations = 0;
  const auto result = nelderMead(
      [&](const std::vector<double>& x) {
        ++evaluations;
        return bowl(x);
      },
      {4, 8}, kTolerance, {}, 0, {});
  EXPECT_EQ(evaluations, 0);
  // The answer is the first vertex, not the start: its first coordinate is moved by 5 percent,
  // from 4 to 4.2. With no iterations the objective is not called, so no better vertex can be
  // chosen.
  EXPECT_EQ(result, (std::vector<double>{4.2, 8}));
  EXPECT_TRUE(log.contains(logging::Severity::warning, kLimitWarning));
}

TEST(NelderMeadTest, AConstantObjectiveRunsToTheLimit) {
  test::LogCapture log;
  // Equal values at all vertices do not count as having converged, so the search uses up its 50
  // iterations and warns once.
  const auto result = nelderMead([](const std::vector<double>&) { return 1.0; }, {1, 1}, kTolerance, {}, 50, {});
  EXPECT_EQ(result.size(), 2u);
  EXPECT_EQ(log.count(kLimitWarning), 1u);
}

TEST(NelderMeadTest, AnEmptyStartRunsToTheLimitWithNaNProgress) {
  test::LogCapture log;
  int reports = 0;
  int nanReports = 0;
  const auto result = nelderMead([](const std::vector<double>&) { return 0.0; }, {}, kTolerance, {}, 5,
                                 [&](double p) {
                                   ++reports;
                                   nanReports += std::isnan(p);
                                 });
  EXPECT_TRUE(result.empty());
  EXPECT_TRUE(log.contains(kLimitWarning));
  // There is one report per iteration, and without coordinates the progress is NaN in all five, so
  // a progress callback has to cope with NaN.
  EXPECT_EQ(reports, 5);
  EXPECT_EQ(nanReports, 5);
}

TEST(NelderMeadTest, AGivenSimplexIsUsedAsItIs) {
  // Two coordinates need three vertices. These span the plane, so the search can move along both
  // axes even though one vertex is at zero.
  const std::vector<std::vector<double>> simplex{{0, 0}, {1, 0}, {0, 1}};
  const auto result = nelderMead(bowl, {100, 100}, kTolerance, simplex, 100000, {});
  EXPECT_NEAR(result[0], 1.0, 1e-6);
  EXPECT_NEAR(result[1], -2.0, 1e-6);
}

TEST(NelderMeadTest, AnObjectiveExceptionLeavesAtOnce) {
  int evaluations = 0;
  auto failing = [&](const std::vector<double>& x) {
    // The counter goes up before the throw, so a final count of 7 shows that the objective was not
    // called again after the exception.
    if (++evaluations == 7) throw std::runtime_error("stop");
    return bowl(x);
  };
  EXPECT_THROW(nelderMead(failing, {3, 3}, kTolerance, {}, 100000, {}), std::runtime_error);
  EXPECT_EQ(evaluations, 7);
}

}  // namespace
}  // namespace vexal::control
