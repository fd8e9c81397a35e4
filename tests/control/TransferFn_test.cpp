/*
 * Checks the arithmetic on transfer functions: normalisation on construction, series and feedback
 * connection, powers, and the two ways of turning a delay into coefficients. Each function carries
 * a numerator and denominator of equal length, highest power first, plus sampling time, delay and
 * labels. The tests follow both parts through an operation, since labels and delays obey rules of
 * their own. Delays become a Pade approximant through padeApprox, or extra powers for sampled
 * functions.
 */
#include "control/TransferFn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "foundation/Exceptions.h"

namespace vexal::control {
namespace {

using testing::ElementsAreArray;

// Gives each function the same labels, so a test can tell a kept label from a cleared one.
TransferFn transferTf(RealPoly num, RealPoly den, double ts = 0.0, double delay = 0.0) {
  return TransferFn(std::move(num), std::move(den), {ts, delay, "in", "out", "name"});
}

// Returns an empty string if nothing was thrown; exceptions other than QVException pass through to
// the test.
std::string thrownMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const QVException& e) {
    return e.what();
  }
  return {};
}

TEST(TransferFnTest, ConstructionNormalisesThePair) {
  struct Case {
    RealPoly num, den, expectedNum, expectedDen;
  };
  // Leading zeros shared by both lists go, and the shorter list is padded in front. {0, 0, 1} over
  // {0, 2, 3} loses one zero from each; {1, 2, 3} over {4} pads the denominator to {0, 0, 4}. A
  // pair of zeros ends up empty.
  const Case cases[] = {
      {{0, 0, 1}, {0, 2, 3}, {0, 1}, {2, 3}}, {{1}, {1, 2, 3}, {0, 0, 1}, {1, 2, 3}}, {{0}, {0}, {}, {}},
      {{1, 2, 3}, {4}, {1, 2, 3}, {0, 0, 4}}, {{0, 0, 0}, {0, 1, 0}, {0, 0}, {1, 0}},
  };
  for (const auto& c : cases) {
    const TransferFn tf = transferTf(c.num, c.den);
    EXPECT_EQ(tf.num, c.expectedNum);
    EXPECT_EQ(tf.den, c.expectedDen);
  }
  const TransferFn empty;
  EXPECT_TRUE(empty.num.empty());
  EXPECT_FALSE(empty.isPade());
}

TEST(TransferFnTest, MultRequiresEqualSamplingTimesAndSumsDelays) {
  EXPECT_EQ(thrownMessage([] {
              mult(transferTf({1}, {1, 1}), transferTf({1}, {1, 1}, 0.1));
            }),
            "Sampling times must agree.");
  // (s + 1)(s + 2) = s^2 + 3s + 2; the numerator 2 is padded to the same length, and the delays of
  // 1 ms and 2 ms add up.
  const TransferFn product = mult(transferTf({1}, {1, 1}, 0.0, 1e-3), transferTf({2}, {1, 2}, 0.0, 2e-3));
  EXPECT_DOUBLE_EQ(product.delay, 3e-3);
  EXPECT_EQ(product.num, (RealPoly{0, 0, 2}));
  EXPECT_EQ(product.den, (RealPoly{1, 3, 2}));
  EXPECT_TRUE(product.name.empty());
}

TEST(TransferFnTest, MultTakesItsLabelsFromTheOperandThatIsNoPadeApproximant) {
  const TransferFn plainA(RealPoly{1}, RealPoly{1, 1}, {0, 0, "inA", "outA", "A"});
  const TransferFn plainB(RealPoly{1}, RealPoly{1, 2}, {0, 0, "inB", "outB", "B"});
  const TransferFnPade pade(0.5, 2, 0.0);
  struct Case {
    // References hand mult the operands themselves; a copy into a TransferFn could lose what marks
    // a Pade approximant.
    const TransferFn& a;
    const TransferFn& b;
    std::string in, out;
  };
  // Two plain operands give the input label of b and the output label of a, as if the signal
  // passed b first. A Pade operand yields its label to the plain one.
  const Case cases[] = {
      {pade, plainB, "inB", "outB"},
      {plainA, pade, "inA", "outA"},
      {plainA, plainB, "inB", "outA"},
      {pade, pade, "pade", "pade"},
  };
  for (const auto& c : cases) {
    const TransferFn product = mult(c.a, c.b);
    EXPECT_EQ(product.inputName, c.in);
    EXPECT_EQ(product.outputName, c.out);
    EXPECT_FALSE(product.isPade());
  }
}

TEST(TransferFnTest, FeedbackClosesTheLoopWithoutComparingSamplingTimes) {
  // 1/s with 1/s fed back is (1/s) / (1 + 1/s^2) = s / (s^2 + 1). The delays of both paths add up.
  const TransferFn loop = feedback(transferTf({1}, {1, 0}, 0.0, 1.0), transferTf({1}, {1, 0}, 0.0, 2.0));
  EXPECT_EQ(loop.num, (RealPoly{0, 1, 0}));
  EXPECT_EQ(loop.den, (RealPoly{1, 0, 1}));
  EXPECT_DOUBLE_EQ(loop.delay, 3.0);
  EXPECT_EQ(loop.inputName, "in");

  // Unlike mult, unequal sampling times are accepted and the forward path's one is kept.
  const TransferFn mixed = feedback(transferTf({1}, {1, 1}, 0.5), transferTf({1}, {1, 1}, 0.0));
  EXPECT_EQ(mixed.ts, 0.5);

  // With positive feedback the denominator is (s + 1) - 1 = s.
  const TransferFn positive = feedback(transferTf({1}, {1, 1}), transferTf({1}, {1}), +1.0);
  EXPECT_EQ(positive.den, (RealPoly{1, 0}));

  // Here 1 + 1 * (-1) = 0, so the closed loop's denominator vanishes.
  EXPECT_EQ(thrownMessage([] { feedback(transferTf({1}, {1}), transferTf({-1}, {1})); }),
            "Feedback interconnection has infinite gain at all frequencies due to singular algebraic loops.");
}

TEST(TransferFnTest, PowerMultipliesTheDelayAndClearsTheName) {
  TransferFn zero = transferTf({1}, {1, 1}, 0.0, 2.0);
  zero.power(0);
  EXPECT_EQ(zero.num, (RealPoly{1}));
  EXPECT_EQ(zero.den, (RealPoly{1}));
  // The zeroth power sets the function to 1 but keeps the delay of 2 rather than multiplying it by
  // 0.
  EXPECT_EQ(zero.delay, 2.0);
  EXPECT_TRUE(zero.name.empty());
  EXPECT_EQ(zero.inputName, "in");

  TransferFn one = transferTf({1}, {1, 1}, 0.0, 2.0);
  one.power(1);
  EXPECT_EQ(one.den, (RealPoly{1, 1}));
  EXPECT_TRUE(one.name.empty());

  // (2 / (s + 1))^3 = 8 / (s^3 + 3s^2 + 3s + 1), with the delay 3 * 2 = 6.
  TransferFn cube = transferTf({2}, {1, 1}, 0.0, 2.0);
  cube.power(3);
  EXPECT_EQ(cube.delay, 6.0);
  EXPECT_EQ(cube.num, (RealPoly{0, 0, 0, 8}));
  EXPECT_EQ(cube.den, (RealPoly{1, 3, 3, 1}));
  EXPECT_EQ(cube.outputName, "out");
}

TEST(TransferFnTest, PadeCoefficients) {
  EXPECT_EQ(padeCoefficients(0.0, 5).num, (RealPoly{1}));
  EXPECT_EQ(padeCoefficients(0.7, 0).den, (RealPoly{1}));
  // (1 - sT/2) / (1 + sT/2) with T = 0.5, divided by T/2 = 0.25 to make the denominator monic, is
  // (-s + 4) / (s + 4).
  const auto first = padeCoefficients(0.5, 1);
  EXPECT_THAT(first.num, ElementsAreArray({-1.0, 4.0}));
  EXPECT_THAT(first.den, ElementsAreArray({1.0, 4.0}));
  // (12 - 6sT + s^2T^2) / (12 + 6sT + s^2T^2), monic.
  const auto second = padeCoefficients(2.0, 2);
  EXPECT_THAT(second.num, ElementsAreArray({1.0, -3.0, 3.0}));
  EXPECT_THAT(second.den, ElementsAreArray({1.0, 3.0, 3.0}));

  const TransferFnPade pade(0.5, 1, 0.25);
  EXPECT_TRUE(pade.isPade());
  EXPECT_EQ(pade.ts, 0.25);
  // The delay lives in the coefficients now, so the field is 0 and it is not counted twice.
  EXPECT_EQ(pade.delay, 0.0);
  EXPECT_EQ(pade.name, "pade");
}

TEST(TransferFnTest, PadeOrderFollowsTheDelay) {
  struct Case {
    double delay;
    unsigned order;
  };
  const Case cases[] = {{-1.0, 0}, {0.0, 0}, {1e-300, 3}, {0.25, 4}, {1.0, 4}, {1.5, 5}, {6.5, 10}, {8.0, 10}};
  for (const auto& c : cases) EXPECT_EQ(padeOrder(c.delay), c.order) << c.delay;

  const TransferFn approx = padeApprox(transferTf({1}, {1, 1}, 0.0, 0.25));
  EXPECT_EQ(approx.delay, 0.0);
  EXPECT_EQ(approx.den.size(), 6u);  // order 4 times first order
  EXPECT_EQ(approx.name, "name");

  // A negative delay has order 0, whose approximant is 1: the coefficients stay, yet the delay is
  // cleared.
  const TransferFn negative = padeApprox(transferTf({1}, {1, 1}, 0.0, -1.0));
  EXPECT_EQ(negative.delay, 0.0);
  EXPECT_EQ(negative.den, (RealPoly{1, 1}));
}

TEST(TransferFnTest, DelayFreeDiscreteFunctionsShiftByWholeSamples) {
  // The delay counts samples here and its fraction is dropped: 2.7 becomes 2, which multiplies the
  // denominator by z^2 and pads the numerator to match.
  const TransferFn shifted(transferTf({1, 0.5}, {1, -0.5}, 0.1, 2.7), 0);
  EXPECT_EQ(shifted.num, (RealPoly{0, 0, 1, 0.5}));
  EXPECT_EQ(shifted.den, (RealPoly{1, -0.5, 0, 0}));
  EXPECT_EQ(shifted.delay, 0.0);
  EXPECT_EQ(shifted.inputName, "in");

  // A negative delay is not shifted and stays in its field.
  const TransferFn unchanged(transferTf({1, 0.5}, {1, -0.5}, 0.1, -1.0), 3);
  EXPECT_EQ(unchanged.delay, -1.0);
  EXPECT_EQ(unchanged.num, (RealPoly{1, 0.5}));
}

}  // namespace
}  // namespace vexal::control
