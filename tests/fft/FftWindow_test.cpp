/*
 * Checks window tables against hand-computed points and each window kind's gain and
 * noise-bandwidth constants, then the cache that shares windows. `makeFftWindow` builds a window
 * from a kind and a length and throws on an unknown code. The cache keys windows by both values
 * and holds ten, dropping them in order of insertion, not of use.
 */
#include "fft/FftWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/Exceptions.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

std::vector<double> coefficients(FftWindowType type, std::uint64_t n) {
  const auto w = makeFftWindow(type, n);
  std::vector<double> c;
  for (std::uint64_t i = 0; i < w->size(); ++i) c.push_back(w->coefficient(i));
  return c;
}

TEST(FftWindow, RectangularIsOneEverywhereWithoutATable) {
  const auto w = makeFftWindow(FftWindowType::Rectangular, 4);
  EXPECT_EQ(w->size(), 4u);
  EXPECT_EQ(w->coefficient(0), 1.0);
  // The index lies far past the size of 4: this window does not look its coefficients up, so the
  // index has no effect.
  EXPECT_EQ(w->coefficient(1000), 1.0);
  EXPECT_EQ(w->type(), FftWindowType::Rectangular);
}

TEST(FftWindow, SmallTablesSitOnTheFormulasEndPoints) {
  // Tables span both end points, so the step is 1/(N-1). With N = 5 the Hann phase moves a quarter
  // turn per point, giving 0, 0.5, 1, 0.5, 0.
  const std::vector<double> hann = coefficients(FftWindowType::Hann, 5);
  const std::vector<double> expected{0, 0.5, 1, 0.5, 0};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(hann[i], expected[i], 1e-15) << i;
  const std::vector<double> cosine = coefficients(FftWindowType::Cosine, 3);
  EXPECT_EQ(cosine[0], 1.0);
  EXPECT_DOUBLE_EQ(cosine[1], std::cos(3.141592653589793 / 4));
  EXPECT_NEAR(cosine[2], 0.0, 1e-16);
  EXPECT_EQ(coefficients(FftWindowType::Exponential, 2), (std::vector<double>{1.0, std::exp(1.0)}));
  // The second term is written as the double that 1 - 0.54 yields, because the comparison is exact
  // and 0.46 would differ in the last bits.
  EXPECT_EQ(coefficients(FftWindowType::Hamming, 2),
            (std::vector<double>{0.54 - 0.45999999999999996, 0.54 - 0.45999999999999996}));
  EXPECT_NEAR(coefficients(FftWindowType::Hamming, 2)[0], 0.08, 1e-16) << "not 0.08: 0.46 is 1 - 0.54";
  EXPECT_NE(coefficients(FftWindowType::Hamming, 2)[0], 0.08);
}

TEST(FftWindow, EmptyAndSinglePointTables) {
  EXPECT_TRUE(coefficients(FftWindowType::Hann, 0).empty());
  for (const FftWindowType type : {FftWindowType::Hann, FftWindowType::FlatTop, FftWindowType::CosineSquare}) {
    const std::vector<double> one = coefficients(type, 1);
    ASSERT_EQ(one.size(), 1u);
    // Index 0 times the infinite step is NaN, so a one-point table is returned with that value
    // instead of being refused.
    EXPECT_TRUE(std::isnan(one[0])) << "the step 1/(N-1) is infinite";
  }
}

TEST(FftWindow, EveryCodeHasItsConstantsAndOtherCodesAreRefused) {
  struct Row {
    int code;
    double gain;
    double enbw;
  };
  for (const Row& r : {Row{0, 1.0, 1.0}, Row{1, 0.5, 1.5}, Row{2, 0.54, 1.36282579}, Row{3, 0.35875, 2.00435295},
                       Row{4, 0.21557895, 3.77024645}, Row{16, 1.71828183, 1.08197671}, Row{17, 0.63661977, 1.23370055},
                       Row{18, 0.5, 1.5}}) {
    const auto w = makeFftWindow(static_cast<FftWindowType>(r.code), 64);
    EXPECT_EQ(static_cast<int>(w->type()), r.code);
    // Gains are exact constants of the kind, not averages of the table: the mean of a 64-point
    // Hann table would be 31.5 / 64 = 0.4921875, not 0.5.
    EXPECT_EQ(w->coherentGain(), r.gain) << r.code;
    EXPECT_EQ(w->enbw(), r.enbw) << r.code;
    EXPECT_EQ(w->size(), 64u);
  }
  // These codes border the valid ranges 0 to 4 and 16 to 18.
  for (const int code : {5, 15, 19, -1}) {
    EXPECT_EQ(test::thrownText<QVAPIException>([&] { makeFftWindow(static_cast<FftWindowType>(code), 8); }),
              "Unknown FFT window function.")
        << code;
  }
}

TEST(FftWindowCache, KeepsTheLastTenInsertedWindows) {
  FftWindowCache cache;
  const std::shared_ptr<FftWindow> first = cache.get(FftWindowType::Hann, 16);
  EXPECT_EQ(cache.get(FftWindowType::Hann, 16), first) << "a hit returns the same window";
  EXPECT_NE(cache.get(FftWindowType::Hamming, 16), first) << "the kind is part of the key";
  for (std::uint64_t n = 17; n < 25; ++n) cache.get(FftWindowType::Hann, n);  // ten windows held
  EXPECT_EQ(cache.get(FftWindowType::Hann, 16), first) << "hits do not refresh the age";
  cache.get(FftWindowType::Hann, 25);  // evicts the first inserted
  const std::shared_ptr<FftWindow> again = cache.get(FftWindowType::Hann, 16);
  // The test still holds `first`, so its address cannot be reused and unequal pointers prove that
  // a new window was made.
  EXPECT_NE(again, first);
  EXPECT_EQ(first->size(), 16u) << "an evicted window stays valid for its holder";
}

TEST(FftWindowCache, EvictsBeforeMakingEvenWhenTheCodeIsRefused) {
  FftWindowCache cache;
  const std::shared_ptr<FftWindow> oldest = cache.get(FftWindowType::Hann, 100);
  // Lengths 100 to 109 fill the cache to ten, so the next miss has to evict length 100.
  for (std::uint64_t n = 101; n < 110; ++n) cache.get(FftWindowType::Hann, n);
  EXPECT_THROW(cache.get(static_cast<FftWindowType>(7), 8), QVAPIException);
  EXPECT_NE(cache.get(FftWindowType::Hann, 100), oldest) << "the oldest window went before the refusal";
  EXPECT_EQ(cache.get(FftWindowType::Hann, 109), cache.get(FftWindowType::Hann, 109));
}

}  // namespace
}  // namespace vexal
