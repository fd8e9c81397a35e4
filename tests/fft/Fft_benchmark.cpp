// The transform objects next to bare FFTW plan executions of the same size, each plan on arrays of
// FFTW's own allocator, as a program written straight on FFTW has them.
//
// Run: /usr/bin/python3 tests/support/benchmark_ratios.py build/tests/fft/fft_benchmark PAIRS..., with the
// pairs BM_Bare<Kind>/N:BM_Wrapper<Kind>/N for the kinds ComplexDouble, RealDouble, ComplexFloat and
// RealFloat and N = 1024 and 32768.
// Each iteration fills the input (through `setInput`, or by writing the array directly) and
// transforms it, as a spectrum computation does; the ratio of throughputs (bare over wrapper, so
// above 1 the wrapper is slower) should stay within 1.1.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "fft/FftTransforms.h"

namespace {

using namespace vexal;

constexpr int kIterations = 2000;

std::vector<double> samples(std::size_t n) {
  std::vector<double> v(2 * n);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(0.001 * double(i)) + 0.25 * std::cos(0.37 * double(i));
  return v;
}

// FFTW's interface of one precision.
struct DoublePrecision {
  using Real = double;
  using Complex = fftw_complex;
  using Plan = fftw_plan;
  static void* allocate(std::size_t bytes) { return fftw_malloc(bytes); }
  static void release(void* p) { fftw_free(p); }
  static Plan complexPlan(int n, Real* in, Complex* out) {
    return fftw_plan_dft_1d(n, reinterpret_cast<Complex*>(in), out, FFTW_FORWARD, FFTW_ESTIMATE);
  }
  static Plan realPlan(int n, Real* in, Complex* out) { return fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE); }
  static void execute(Plan plan) { fftw_execute(plan); }
  static void destroy(Plan plan) { fftw_destroy_plan(plan); }
};

struct SinglePrecision {
  using Real = float;
  using Complex = fftwf_complex;
  using Plan = fftwf_plan;
  static void* allocate(std::size_t bytes) { return fftwf_malloc(bytes); }
  static void release(void* p) { fftwf_free(p); }
  static Plan complexPlan(int n, Real* in, Complex* out) {
    return fftwf_plan_dft_1d(n, reinterpret_cast<Complex*>(in), out, FFTW_FORWARD, FFTW_ESTIMATE);
  }
  static Plan realPlan(int n, Real* in, Complex* out) { return fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE); }
  static void execute(Plan plan) { fftwf_execute(plan); }
  static void destroy(Plan plan) { fftwf_destroy_plan(plan); }
};

// Each transform object with the precision of its plans and whether it takes complex input.
template <typename Fft>
struct Kind;
template <>
struct Kind<ComplexToComplexDoubleFft> {
  using Precision = DoublePrecision;
  static constexpr bool complexInput = true;
};
template <>
struct Kind<RealToComplexDoubleFft> {
  using Precision = DoublePrecision;
  static constexpr bool complexInput = false;
};
template <>
struct Kind<ComplexToComplexFloatFft> {
  using Precision = SinglePrecision;
  static constexpr bool complexInput = true;
};
template <>
struct Kind<RealToComplexFloatFft> {
  using Precision = SinglePrecision;
  static constexpr bool complexInput = false;
};

template <typename Fft>
void BM_Wrapper(benchmark::State& state) {
  using Real = typename Kind<Fft>::Precision::Real;
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const std::vector<double> data = samples(n);
  Fft fft;
  fft.setSize(n);
  for (auto _ : state) {
    fft.setSize(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      if constexpr (Kind<Fft>::complexInput)
        fft.setInput(i, static_cast<Real>(data[2 * i]), static_cast<Real>(data[2 * i + 1]));
      else
        fft.setInput(i, static_cast<Real>(data[i]));
    }
    fft.execute();
    benchmark::DoNotOptimize(fft.out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

// The same transform planned and run on FFTW directly, on arrays of its own allocator.
template <typename Fft>
void BM_Bare(benchmark::State& state) {
  using P = typename Kind<Fft>::Precision;
  using Real = typename P::Real;
  constexpr bool complexInput = Kind<Fft>::complexInput;
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const std::vector<double> data = samples(n);
  const std::uint64_t values = complexInput ? 2 * n : n;
  auto* in = static_cast<Real*>(P::allocate(values * sizeof(Real)));
  auto* out =
      static_cast<typename P::Complex*>(P::allocate((complexInput ? n : n / 2 + 1) * sizeof(typename P::Complex)));
  const auto plan =
      complexInput ? P::complexPlan(static_cast<int>(n), in, out) : P::realPlan(static_cast<int>(n), in, out);
  for (auto _ : state) {
    for (std::uint64_t i = 0; i < values; ++i) in[i] = static_cast<Real>(data[i]);
    P::execute(plan);
    benchmark::DoNotOptimize(out);
  }
  P::destroy(plan);
  P::release(out);
  P::release(in);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

template <typename Fft>
void registerPair(const char* kind) {
  const std::string name(kind);
  benchmark::RegisterBenchmark(("BM_Wrapper" + name).c_str(), BM_Wrapper<Fft>)
      ->Arg(1024)
      ->Arg(32768)
      ->Iterations(kIterations);
  benchmark::RegisterBenchmark(("BM_Bare" + name).c_str(), BM_Bare<Fft>)
      ->Arg(1024)
      ->Arg(32768)
      ->Iterations(kIterations);
}

[[maybe_unused]] const bool registered = [] {
  registerPair<ComplexToComplexDoubleFft>("ComplexDouble");
  registerPair<RealToComplexDoubleFft>("RealDouble");
  registerPair<ComplexToComplexFloatFft>("ComplexFloat");
  registerPair<RealToComplexFloatFft>("RealFloat");
  return true;
}();

}  // namespace
