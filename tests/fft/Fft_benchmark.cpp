// The transform objects next to bare FFTW plan executions of the same size on the same buffers.
//
// Run: /usr/bin/python3 tests/support/benchmark_ratios.py build/tests/fft/fft_benchmark PAIRS..., with the
// pairs BM_BareComplexDouble/N:BM_WrapperComplexDouble/N and BM_BareRealFloat/N:BM_WrapperRealFloat/N
// for N = 1024 and 32768.
// Each iteration fills the input (through `setInput`, or by writing the buffer directly) and
// transforms it, as a spectrum computation does; the ratio of throughputs (bare over wrapper, so
// above 1 the wrapper is slower) should stay within 1.1.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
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

void BM_WrapperComplexDouble(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const std::vector<double> data = samples(n);
  ComplexToComplexDoubleFft fft;
  fft.setSize(n);
  for (auto _ : state) {
    fft.setSize(n);
    for (std::uint64_t i = 0; i < n; ++i) fft.setInput(i, data[2 * i], data[2 * i + 1]);
    fft.execute();
    benchmark::DoNotOptimize(fft.out.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_BareComplexDouble(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const std::vector<double> data = samples(n);
  ComplexToComplexDoubleFft buffers;
  buffers.setSize(n);
  auto* in = reinterpret_cast<fftw_complex*>(buffers.in.data());
  auto* out = reinterpret_cast<fftw_complex*>(buffers.out.data());
  const fftw_plan plan = fftw_plan_dft_1d(static_cast<int>(n), in, out, FFTW_FORWARD, FFTW_ESTIMATE);
  for (auto _ : state) {
    for (std::uint64_t i = 0; i < n; ++i) {
      in[i][0] = data[2 * i];
      in[i][1] = data[2 * i + 1];
    }
    fftw_execute(plan);
    benchmark::DoNotOptimize(out);
  }
  fftw_destroy_plan(plan);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_WrapperRealFloat(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const std::vector<double> data = samples(n);
  RealToComplexFloatFft fft;
  fft.setSize(n);
  for (auto _ : state) {
    fft.setSize(n);
    for (std::uint64_t i = 0; i < n; ++i) fft.setInput(i, static_cast<float>(data[i]));
    fft.execute();
    benchmark::DoNotOptimize(fft.out.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_BareRealFloat(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const std::vector<double> data = samples(n);
  RealToComplexFloatFft buffers;
  buffers.setSize(n);
  float* in = buffers.in.data();
  auto* out = reinterpret_cast<fftwf_complex*>(buffers.out.data());
  const fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
  for (auto _ : state) {
    for (std::uint64_t i = 0; i < n; ++i) in[i] = static_cast<float>(data[i]);
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
  }
  fftwf_destroy_plan(plan);
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_WrapperComplexDouble)->Arg(1024)->Arg(32768)->Iterations(kIterations);
BENCHMARK(BM_BareComplexDouble)->Arg(1024)->Arg(32768)->Iterations(kIterations);
BENCHMARK(BM_WrapperRealFloat)->Arg(1024)->Arg(32768)->Iterations(kIterations);
BENCHMARK(BM_BareRealFloat)->Arg(1024)->Arg(32768)->Iterations(kIterations);

}  // namespace
