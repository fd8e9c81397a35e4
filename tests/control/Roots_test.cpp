/*
 * Checks the polynomial root finder and the quadratic solver on hand-worked cases, on numpy
 * reference records and at the edges of degree and coefficient size. Coefficients run from the
 * highest power down. Small cases compare the roots in the order they are returned, while the
 * random ones pair them by distance because the two sources need not agree on order. Refused input
 * is recognised by an empty or zero-degree result together with a captured log message.
 */
#include "control/Roots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ReferenceData.h"
#include "support/LogCapture.h"

namespace vexal::control {
namespace {

using Roots = std::vector<std::complex<double>>;

// The ASSERT keeps the loop from reading past the end of expected, but it leaves just this helper;
// the calling test goes on.
void expectRoots(const Roots& actual, const Roots& expected, double tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i].real(), expected[i].real(), tolerance) << "root " << i;
    EXPECT_NEAR(actual[i].imag(), expected[i].imag(), tolerance) << "root " << i;
  }
}

// Leading zeros lower the degree, so {0, 0, 2, 4} is 2x + 4 with the root -2, and constants have
// no roots. Trailing zeros are roots at 0 and come first: {1, -1, 0, 0} gives 0, 0, 1.
TEST(RootsTest, SmallPolynomialsInTheFinderOrder) {
  struct Case {
    std::vector<double> poly;
    Roots expected;
  };
  const double s3 = 0.8660254037844386;
  const Case cases[] = {
      {{1, -3, 2}, {{1, 0}, {2, 0}}},
      {{1, 0, 1}, {{0, 1}, {0, -1}}},
      {{0, 0, 2, 4}, {{-2, 0}}},
      {{5}, {}},
      {{0, 0}, {}},
      {{}, {}},
      {{1, -1, 0, 0}, {{0, 0}, {0, 0}, {1, 0}}},
      {{1, 0, 0, -1}, {{1, 0}, {-0.5, s3}, {-0.5, -s3}}},
  };
  for (const auto& c : cases) {
    Roots actual = roots(c.poly);
    // The cube roots of 1 may come in either order of the pair; compare as a set there.
    if (c.poly.size() == 4 && c.poly[3] == -1) {
      // The imaginary parts s3, 0 and -s3 differ clearly, so sorting by them alone fixes the
      // order.
      std::sort(actual.begin(), actual.end(), [](auto a, auto b) { return a.imag() > b.imag(); });
      Roots sorted = c.expected;
      std::sort(sorted.begin(), sorted.end(), [](auto a, auto b) { return a.imag() > b.imag(); });
      expectRoots(actual, sorted, 1e-14);
    } else {
      expectRoots(actual, c.expected, 1e-14);
    }
  }
}

TEST(RootsTest, RandomPolynomialsAgreeWithNumpy) {
  const auto references = testdata::readReferences("roots.txt");
  ASSERT_EQ(references.size(), 30u);
  for (const auto& reference : references) {
    Roots expected = reference.complexValues("roots");
    Roots actual = roots(reference["poly"]);
    ASSERT_EQ(actual.size(), expected.size());
    // Pair every root with the nearest unused reference root.
    for (const auto& root : actual) {
      auto nearest = std::min_element(expected.begin(), expected.end(),
                                      [&](auto a, auto b) { return std::abs(a - root) < std::abs(b - root); });
      // The tolerance is absolute up to modulus 1 and relative above it: a root of size 1000 may
      // be off by 1e-6.
      EXPECT_LT(std::abs(*nearest - root), 1e-9 * std::max(1.0, std::abs(root)))
          << "degree " << actual.size() << " root " << root;
      // Erasing makes a double root need two reference roots. It comes after the check because it
      // invalidates the iterator.
      expected.erase(nearest);
    }
  }
}

TEST(RootsTest, DegreeLimitAndZeroLeadingCoefficientAreLogged) {
  test::LogCapture log;
  // 102 coefficients mean degree 101, one more than the limit.
  std::vector<double> tooHigh(102, 1.0);
  EXPECT_TRUE(roots(tooHigh).empty());
  EXPECT_TRUE(log.contains(logging::Severity::error,
                           "Polynom root finding terminated. The entered Degree is greater than MAXDEGREE."));

  // Degree 100 is accepted. (Deflating one root after the other loses accuracy on so many roots
  // of equal modulus: only the first ones are exact.)
  std::vector<double> highest(101, 0.0);
  highest[0] = 1.0;
  highest[100] = -1.0;  // x^100 = 1
  const Roots unity = roots(highest);
  ASSERT_EQ(unity.size(), 100u);
  EXPECT_NEAR(std::abs(unity.front()), 1.0, 1e-12);
  // The single record is the one from tooHigh, so degree 100 logged nothing.
  EXPECT_EQ(log.records().size(), 1u);

  const double p[] = {0.0, 1.0, 2.0};
  double re[2] = {7, 7};
  double im[2] = {7, 7};
  int degree = 2;
  // The degree is passed by reference and comes back as the number of roots found, here 0.
  polyRoots(p, degree, re, im);
  EXPECT_EQ(degree, 0);
  EXPECT_TRUE(
      log.contains(logging::Severity::warning,
                   "Polynom root finding terminated. The leading coefficient is zero. No further action taken."));
}

TEST(RootsTest, WideCoefficientRangeIsScaled) {
  // (x - 1e-100)(x - 1)(x - 2): coefficients from 2e-100 to 1.
  const std::vector<double> poly{1.0, -3.0 - 1e-100, 2.0 + 3e-100, -2e-100};
  const Roots found = roots(poly);
  ASSERT_EQ(found.size(), 3u);
  std::vector<double> magnitudes;
  for (const auto& r : found) magnitudes.push_back(r.real());
  std::sort(magnitudes.begin(), magnitudes.end());
  // Dividing first makes the check relative; an absolute tolerance of 1e-9 would also accept a
  // root of exactly 0.
  EXPECT_NEAR(magnitudes[0] / 1e-100, 1.0, 1e-9);
  EXPECT_NEAR(magnitudes[1], 1.0, 1e-12);
  EXPECT_NEAR(magnitudes[2], 2.0, 1e-12);

  const std::vector<double> tiny{1e-300, -3e-300, 2e-300, 5e-301};
  EXPECT_EQ(roots(tiny).size(), 3u);
}

TEST(RootsTest, SolveQuadraticOrdersBySize) {
  // With a = 0 the equation 2x - 4 = 0 has one root, which goes into the small slot while the
  // large one stays 0.
  const QuadraticRoots linear = solveQuadratic(0.0, 2.0, -4.0);
  EXPECT_EQ(linear.smallReal, 2.0);
  EXPECT_EQ(linear.largeReal, 0.0);
  EXPECT_EQ(solveQuadratic(0.0, 0.0, 1.0).smallReal, 0.0);
  const QuadraticRoots origin = solveQuadratic(2.0, 4.0, 0.0);
  EXPECT_EQ(origin.smallReal, 0.0);
  EXPECT_EQ(origin.largeReal, -2.0);
  // x^2 + 2x + 5 has the roots -1 ± 2i; being of equal size, the one with the positive imaginary
  // part takes the small slot.
  const QuadraticRoots pair = solveQuadratic(1.0, 2.0, 5.0);
  EXPECT_EQ(pair.smallReal, -1.0);
  EXPECT_EQ(pair.smallImag, 2.0);
  EXPECT_EQ(pair.largeImag, -2.0);
}

}  // namespace
}  // namespace vexal::control
