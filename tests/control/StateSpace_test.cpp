/*
 * Checks the conversion of transfer functions to state space and the step responses simulated from
 * it. Most tests build a function from two coefficient lists, pass it through tf2ss and compare
 * either the matrices or the samples from stepResponse. Expected samples come from closed formulas
 * or from reference records. The last tests cover too few time points and a stop flag that is
 * raised before or during a run.
 */
#include "control/StateSpace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "ReferenceData.h"
#include "foundation/Exceptions.h"
#include "support/LogCapture.h"

namespace vexal::control {
namespace {

// The empty third argument leaves sampling time, delay and labels at their defaults.
TransferFn stateSpaceTf(RealPoly num, RealPoly den) { return TransferFn(std::move(num), std::move(den), {}); }

// The expected lists read row by row: {-3, -4, 1, 0} is the matrix with rows (-3, -4) and (1, 0).
std::vector<double> flat(const Matrix& m) { return {m.data().begin(), m.data().end()}; }

TEST(StateSpaceTest, ControllerCanonicalForm) {
  struct Case {
    RealPoly num, den;
    std::vector<double> a, b, c;
    double d;
  };
  // In the third case, dividing by the leading 2 gives (1, 1.5, 2) over (1, 3, 4). So d = 1, and c
  // is what remains after taking out d times the denominator: 1.5 - 3 = -1.5 and 2 - 4 = -2. A
  // constant over a constant has no states, just d.
  const Case cases[] = {
      {{0, 1}, {1, 2}, {-2}, {1}, {1}, 0.0},
      {{1, 3}, {1, 2}, {-2}, {1}, {1}, 1.0},
      {{2, 3, 4}, {2, 6, 8}, {-3, -4, 1, 0}, {1, 0}, {-1.5, -2}, 1.0},
      {{5}, {2}, {}, {}, {}, 2.5},
  };
  for (const auto& c : cases) {
    const StateSpace ss = tf2ss(stateSpaceTf(c.num, c.den));
    EXPECT_EQ(flat(ss.a), c.a);
    EXPECT_EQ(flat(ss.b), c.b);
    EXPECT_EQ(flat(ss.c), c.c);
    EXPECT_EQ(ss.d(0, 0), c.d);
    EXPECT_EQ(ss.e.size1(), 0u);
  }
  const StateSpace discrete = tf2ss(TransferFn({0, 1}, {1, 2}, {0.5, 3.0, "", "", ""}));
  EXPECT_EQ(flat(discrete.a), (std::vector<double>{-2}));
  EXPECT_EQ(discrete.ts, 0.5);
  EXPECT_EQ(discrete.delay, 3.0);
}

TEST(StateSpaceTest, AugmentedMatrixAppendsTheOutputLag) {
  const StateSpace ss = tf2ss(stateSpaceTf({2, 3, 4}, {2, 6, 8}));
  // The rows are (-3, -4, 0), (1, 0, 0) and (-1.5, -2, -1): c fills the added row and the lag's -1
  // the corner. Without states, the corner is all that is left.
  EXPECT_EQ(flat(augmentedMatrix(ss)), (std::vector<double>{-3, -4, 0, 1, 0, 0, -1.5, -2, -1}));
  EXPECT_EQ(flat(augmentedMatrix(tf2ss(stateSpaceTf({5}, {2})))), (std::vector<double>{-1}));
}

TEST(StateSpaceTest, StepResponseOfAFirstOrderLagFollowsTheExponential) {
  // Six points include both ends, so the spacing is 1 and sample i lies at time i.
  const auto samples = stepResponse(tf2ss(stateSpaceTf({0, 1}, {1, 1})), 0.0, 5.0, 6, 0.0, nullptr);
  ASSERT_EQ(samples.size(), 6u);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].first, static_cast<double>(i));
    EXPECT_NEAR(samples[i].second, 1.0 - std::exp(-samples[i].first), 2e-3);
  }
  EXPECT_EQ(samples[0].second, 0.0);

  // Finer steps bring the fourth-order method much closer.
  const auto fine = stepResponse(tf2ss(stateSpaceTf({0, 1}, {1, 1})), 0.0, 5.0, 501, 0.0, nullptr);
  for (const auto& [t, y] : fine) EXPECT_NEAR(y, 1.0 - std::exp(-t), 1e-9);
}

TEST(StateSpaceTest, StaticGainPassesThroughTheOutputLag) {
  const auto samples = stepResponse(tf2ss(stateSpaceTf({5}, {2})), 0.0, 3.0, 301, 0.0, nullptr);
  for (const auto& [t, y] : samples) EXPECT_NEAR(y, 6.25 * (1.0 - std::exp(-t)), 1e-9);
}

TEST(StateSpaceTest, StepResponsesAgreeWithAFineStepIntegration) {
  for (const auto& reference : testdata::readReferences("steps.txt")) {
    const auto& span = reference["span"];
    const auto& times = reference["times"];
    const auto& values = reference["values"];
    const auto samples = stepResponse(tf2ss(stateSpaceTf(reference["num"], reference["den"])), span[0], span[1],
                                      static_cast<unsigned>(times.size()), 0.0, nullptr);
    // Stops before the loop would index times and values beyond their end.
    ASSERT_EQ(samples.size(), times.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      EXPECT_DOUBLE_EQ(samples[i].first, times[i]);
      EXPECT_NEAR(samples[i].second, values[i], 1e-6) << "sample " << i;
    }
  }
}

TEST(StateSpaceTest, FewerThanTwoPointsGiveAWarningAndNoSamples) {
  for (const unsigned points : {0u, 1u}) {
    // A capture per pass, so the message of the first pass cannot satisfy the check of the second.
    test::LogCapture log;
    EXPECT_TRUE(stepResponse(tf2ss(stateSpaceTf({0, 1}, {1, 1})), 0.0, 1.0, points, 0.0, nullptr).empty());
    EXPECT_TRUE(log.contains(logging::Severity::warning, "At least two time points needed to integrate state space.."));
  }
}

TEST(StateSpaceTest, RaisedStopFlagInterruptsTheSimulation) {
  StopFlag stop{true};
  // A try block instead of EXPECT_THROW, because the text and the error code are checked too.
  try {
    stepResponse(tf2ss(stateSpaceTf({0, 1}, {1, 1})), 0.0, 1.0, 10, 0.0, &stop);
    FAIL() << "no interruption";
  } catch (const QVInterruptException& e) {
    EXPECT_STREQ(e.what(), "QVInterruptException");
    EXPECT_EQ(e.errorCode(), 0x8000);
  }
  // Raised from another thread while a long simulation runs.
  stop = false;
  std::thread raiser([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
  });
  // The three million points keep the simulation busy past the 20 ms delay. EXPECT rather than
  // ASSERT lets a failure still reach join(); destroying a joinable thread would end the program.
  EXPECT_THROW(stepResponse(tf2ss(stateSpaceTf({0, 1}, {1, 1})), 0.0, 1.0, 3000000, 0.0, &stop), QVInterruptException);
  raiser.join();
  // The same flag lowered lets it run.
  stop = false;
  EXPECT_EQ(stepResponse(tf2ss(stateSpaceTf({0, 1}, {1, 1})), 0.0, 1.0, 10, 0.0, &stop).size(), 10u);
}

}  // namespace
}  // namespace vexal::control
