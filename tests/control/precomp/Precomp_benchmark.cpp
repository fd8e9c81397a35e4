// Samples per second through the precompensation advisor's wave update with every stage on (the
// forward and the backward wave of a 10^7-point step), next to plain C loops of a direct-form
// filter that run every stage's coefficient pair over the same data in both directions.
//
// Run: /usr/bin/python3 tests/support/benchmark_ratios.py build/tests/control/precomp_benchmark
//        BM_UpdateWaves:BM_PlainDirectForm
// It prints the medians of interleaved repetitions and their ratio (the update's throughput over the
// plain loops') with its spread; the update should reach at least half of the plain loops.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "control/precomp/PrecompChain.h"
#include "control/precomp/PrecompFilters.h"

namespace {

using namespace vexal::precomp;

constexpr std::size_t kPoints = 10000000;
constexpr double kFs = 2.4e9;

/// Every stage on, with settings of the instrument's range.
PrecompSettings everyStage() {
  PrecompSettings s;
  for (std::size_t n = 0; n < s.exponentials.size(); ++n)
    s.exponentials[n] = {true, 1e-8 * static_cast<double>(n + 1), 0.05 * static_cast<double>(n + 1)};
  s.highpassEnabled = true;
  s.highpassTimeConstant = 1e-4;
  s.bounceEnabled = true;
  s.bounceAmplitude = 0.1;
  s.firEnabled = true;
  s.firCoefficients.assign(kFirCoefficientCount, 0.0);
  for (std::size_t i = 0; i < s.firCoefficients.size(); ++i) s.firCoefficients[i] = 1.0 / static_cast<double>(i + 2);
  return s;
}

std::vector<double> stepWave() {
  std::vector<double> x(kPoints, 0.0);
  for (std::size_t i = 97; i < kPoints; ++i) x[i] = 1.0;
  return x;
}

void BM_UpdateWaves(benchmark::State& state) {
  const PrecompSettings settings = everyStage();
  const std::vector<double> input = stepWave();
  double checksum = 0.0;
  for (auto _ : state) {
    const std::vector<double> forward = forwardWave(settings, kFs, input);
    const std::vector<double> backward = backwardWave(settings, kFs, input);
    checksum += forward.back() + backward.back();
  }
  benchmark::DoNotOptimize(checksum);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPoints));
}
BENCHMARK(BM_UpdateWaves)->Iterations(1)->Unit(benchmark::kMillisecond);

/// y = (b / a) x in direct form, a[0] taken as 1: the textbook loop.
void directForm(const double* a, std::size_t na, const double* b, std::size_t nb, const double* x, double* y,
                std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (std::size_t j = 0; j < nb && j <= i; ++j) sum += b[j] * x[i - j];
    for (std::size_t j = 1; j < na && j <= i; ++j) sum -= a[j] * y[i - j];
    y[i] = sum;
  }
}

void BM_PlainDirectForm(benchmark::State& state) {
  const PrecompSettings s = everyStage();
  std::vector<StageCoefficients> pairs;
  for (const ExponentialStage& e : s.exponentials) pairs.push_back(exponentialPair(e.timeConstant, e.amplitude, kFs));
  pairs.push_back(highpassPair(s.highpassTimeConstant, kFs));
  pairs.push_back(bouncePair(bounceSamples(s.bounceDelay, kFs), s.bounceAmplitude));
  pairs.push_back(firPair(s.firCoefficients));
  const std::vector<double> input = stepWave();
  double checksum = 0.0;
  for (auto _ : state) {
    for (const bool forward : {true, false}) {
      std::vector<double> x = input;
      std::vector<double> y(kPoints);
      for (const StageCoefficients& p : pairs) {
        const std::vector<double>& a = forward ? p.first : p.second;
        const std::vector<double>& b = forward ? p.second : p.first;
        const double a0 = a[0];
        std::vector<double> an(a);
        std::vector<double> bn(b);
        for (double& v : an) v /= a0;
        for (double& v : bn) v /= a0;
        directForm(an.data(), an.size(), bn.data(), bn.size(), x.data(), y.data(), kPoints);
        x.swap(y);
      }
      checksum += x.back();
    }
  }
  benchmark::DoNotOptimize(checksum);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPoints));
}
BENCHMARK(BM_PlainDirectForm)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
