/*
 * Compares FFTW-backed transforms in double and single precision with a direct sum, and pins down
 * when they plan. A caller sets the length first, which sizes `in` and `out` and makes a plan if
 * the length changed, then fills the input, executes, and reads `out` or a magnitude. The
 * remaining tests cover buffer alignment, objects used on parallel threads, and the rounding of a
 * requested length to a power of two.
 */
#include "fft/FftTransforms.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <thread>
#include <vector>

namespace vexal {
namespace {

constexpr double kTransformsPi = 3.141592653589793;

// The forward transform by its definition, for small lengths.
std::vector<std::complex<double>> dft(const std::vector<std::complex<double>>& x) {
  const std::size_t n = x.size();
  std::vector<std::complex<double>> X(n);
  // Reducing j * k modulo n keeps the angle within one turn without changing the result, which
  // limits rounding error: for n = 24 and j = k = 23, 529 % 24 is 1.
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t j = 0; j < n; ++j)
      X[k] += x[j] * std::polar(1.0, -2 * kTransformsPi * double(j * k % n) / double(n));
  return X;
}

std::vector<std::complex<double>> signal(std::size_t n) {
  std::vector<std::complex<double>> x;
  // The ramp and the two unrelated frequencies leave the signal without symmetry, so swapped,
  // mirrored or conjugated bins would show up as differences.
  for (std::size_t j = 0; j < n; ++j) x.emplace_back(std::sin(0.3 * j) + 0.1 * j, std::cos(0.7 * j));
  return x;
}

// A transform object that counts the plans it makes.
template <typename Fft>
class Counting : public Fft {
 public:
  int plans = 0;

 protected:
  // The count relies on `setSize` reaching `plan` through the virtual call. The return type is
  // taken from the base because the plan type differs between the precisions.
  auto plan(std::uint64_t n) -> decltype(Fft::plan(n)) override {
    ++plans;
    return Fft::plan(n);
  }
};

TEST(FftTransforms, PlanOncePerLengthChange) {
  Counting<ComplexToComplexDoubleFft> c;
  c.setSize(1024);
  c.setSize(1024);
  EXPECT_EQ(c.plans, 1);
  EXPECT_EQ(c.length(), 1024u);
  Counting<RealToComplexDoubleFft> r;
  r.setSize(1024);
  r.setSize(2048);
  r.setSize(2048);
  EXPECT_EQ(r.plans, 2);
  // Real input needs only n / 2 + 1 output bins, here 2048 / 2 + 1 = 1025, as the others are
  // conjugates of these.
  EXPECT_EQ(r.out.size(), 1025u);
  EXPECT_EQ(r.in.size(), 2048u);
  // Going back to an earlier length plans again: an object holds the plan of its current length
  // and does not remember former ones.
  r.setSize(1024);
  EXPECT_EQ(r.plans, 3);
  EXPECT_EQ(r.out.size(), 513u);
  Counting<ComplexToComplexFloatFft> cf;
  Counting<RealToComplexFloatFft> rf;
  // The length changes at the first, third and last entries, so six calls make three plans; the
  // repeats must cost none.
  for (const std::uint64_t n : {16, 16, 32, 32, 32, 16}) {
    cf.setSize(n);
    rf.setSize(n);
  }
  EXPECT_EQ(cf.plans, 3);
  EXPECT_EQ(rf.plans, 3);
}

TEST(FftTransforms, DoubleTransformsMatchTheDefinition) {
  const std::size_t n = 24;
  const std::vector<std::complex<double>> x = signal(n);
  const std::vector<std::complex<double>> X = dft(x);
  ComplexToComplexDoubleFft c;
  c.setSize(n);
  // Input can be written only after `setSize`, which gives the buffers their length.
  for (std::size_t j = 0; j < n; ++j) c.setInput(j, x[j].real(), x[j].imag());
  c.execute();
  for (std::size_t k = 0; k < n; ++k) EXPECT_LT(std::abs(c.out[k] - X[k]), 1e-12) << k;

  std::vector<std::complex<double>> real(n);
  // Dropping the imaginary part gives the direct sum the same input as the real transform, so its
  // first 13 of 24 bins can be compared directly.
  for (std::size_t j = 0; j < n; ++j) real[j] = x[j].real();
  const std::vector<std::complex<double>> R = dft(real);
  RealToComplexDoubleFft r;
  r.setSize(n);
  for (std::size_t j = 0; j < n; ++j) r.setInput(j, x[j].real());
  r.execute();
  ASSERT_EQ(r.out.size(), n / 2 + 1);
  for (std::size_t k = 0; k <= n / 2; ++k) EXPECT_LT(std::abs(r.out[k] - R[k]), 1e-12) << k;
}

TEST(FftTransforms, FloatTransformsMatchTheDefinitionAndGiveMagnitudes) {
  const std::size_t n = 16;
  const std::vector<std::complex<double>> x = signal(n);
  const std::vector<std::complex<double>> X = dft(x);
  ComplexToComplexFloatFft c;
  c.setSize(n);
  for (std::size_t j = 0; j < n; ++j) c.setInput(j, float(x[j].real()), float(x[j].imag()));
  c.execute();
  for (std::size_t k = 0; k < n; ++k) EXPECT_NEAR(c.magnitude(k), std::abs(X[k]), 1e-4) << k;

  RealToComplexFloatFft r;
  r.setSize(n);
  // The constant 1 sums to 16 in bin 0. The cosine splits into 8 at bin 3 and 8 at its mirror, bin
  // 13, so doubling bin 3 restores 16.
  for (std::size_t j = 0; j < n; ++j) r.setInput(j, 1.0f + float(std::cos(2 * kTransformsPi * 3 * j / n)));
  r.execute();
  EXPECT_FLOAT_EQ(r.oneSidedMagnitude(0), 16.0f) << "bin 0 is not doubled";
  EXPECT_FLOAT_EQ(r.oneSidedMagnitude(3), 16.0f) << "every other bin is";
  EXPECT_NEAR(r.oneSidedMagnitude(4), 0.0f, 1e-5);
}

TEST(FftTransforms, WithoutAPlanExecuteLeavesTheOutputAlone) {
  ComplexToComplexDoubleFft c;
  // Executing before any `setSize` must do nothing, since there is neither a plan nor a buffer to
  // run it on.
  c.execute();
  EXPECT_EQ(c.length(), 0u);
  EXPECT_TRUE(c.out.empty());
}

// FFTW's vector instructions of this build (AVX) take 32 bytes at a time; a plan made on buffers
// that are not aligned to them falls back to slower code.
constexpr std::uintptr_t kVectorAlignment = 32;

template <typename T>
bool alignedForFftw(const T* data) {
  return reinterpret_cast<std::uintptr_t>(data) % kVectorAlignment == 0;
}

TEST(FftTransforms, TheBuffersOfBothPrecisionsAreAlignedForFftw) {
  ComplexToComplexDoubleFft c;
  RealToComplexDoubleFft r;
  ComplexToComplexFloatFft cf;
  RealToComplexFloatFft rf;
  // Lengths of buffers from the heap and from mappings of their own, which the heap starts off its
  // page boundaries.
  for (const std::uint64_t n : {16, 1000, 1024, 4096, 32768, 65536, 1 << 20}) {
    c.setSize(n);
    r.setSize(n);
    cf.setSize(n);
    rf.setSize(n);
    // FFTW reports 0 when an address is aligned as its SIMD code expects. The function takes a
    // pointer to double, hence the casts; the float buffers are checked by address alone.
    EXPECT_EQ(fftw_alignment_of(reinterpret_cast<double*>(c.in.data())), 0);
    EXPECT_EQ(fftw_alignment_of(r.in.data()), 0);
    EXPECT_EQ(fftw_alignment_of(reinterpret_cast<double*>(r.out.data())), 0);
    EXPECT_TRUE(alignedForFftw(c.in.data()) && alignedForFftw(c.out.data())) << n;
    EXPECT_TRUE(alignedForFftw(r.in.data()) && alignedForFftw(r.out.data())) << n;
    EXPECT_TRUE(alignedForFftw(cf.in.data()) && alignedForFftw(cf.out.data())) << n;
    EXPECT_TRUE(alignedForFftw(rf.in.data()) && alignedForFftw(rf.out.data())) << n;
  }
}

TEST(FftTransforms, ThreadsPlanAndTransformSideBySide) {
  // The planner lock serialises plan making; each object transforms on its own thread.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong] {
      ComplexToComplexDoubleFft c;
      RealToComplexFloatFft f;
      for (int round = 0; round < 50; ++round) {
        // Lengths run from 16 to 512 and change in each round, so both objects plan again every
        // time while other threads do the same. Thread 0 goes 16, 32, 64 and so on up to 512, then
        // returns to 16.
        const std::uint64_t n = std::uint64_t{16} << ((t + round) % 6);
        c.setSize(n);
        f.setSize(n);
        for (std::uint64_t j = 0; j < n; ++j) {
          c.setInput(j, 1.0, 0.0);
          f.setInput(j, 1.0f);
        }
        c.execute();
        f.execute();
        // An input of n ones sums to n in bin 0. Mismatches go to an atomic counter, and the
        // assertion waits until the threads are joined.
        if (std::abs(c.out[0] - std::complex<double>(double(n), 0)) > 1e-9 || f.oneSidedMagnitude(0) != float(n))
          ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST(FftLength, PowersOfTwoUpToTwoToTheTwentyFour) {
  struct Case {
    std::uint64_t n;
    std::uint64_t length;
    std::uint64_t half;
  };
  // The length is the largest power of two not above n, capped at 2^24 = 16777216: 1000 gives 512,
  // and 16777217 gives the cap. Zero stays zero, the half of length 1 is 0, and the largest 64-bit
  // value must not overflow on the way.
  for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 0}, Case{2, 2, 1}, Case{3, 2, 1}, Case{1000, 512, 256},
                        Case{1024, 1024, 512}, Case{16777217, 16777216, 8388608},
                        Case{std::uint64_t{1} << 30, 16777216, 8388608}, Case{~std::uint64_t{0}, 16777216, 8388608}}) {
    EXPECT_EQ(fftLength(c.n), c.length) << c.n;
    EXPECT_EQ(fftHalfLength(c.n), c.half) << c.n;
  }
}

}  // namespace
}  // namespace vexal
