// Registration of the compiler's benchmarks at the program sizes they compare.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace vexal::awg::benchmarks {

/// Registers `function` as NAME/LINES at 1,000, 10,000 and 100,000 lines,
/// each with a fixed number of iterations that keeps a run of every size
/// long enough to rise above the machine's noise (2 at the largest).
inline void registerSizes(const char* name, void (*function)(benchmark::State&)) {
  struct Size {
    int64_t lines;
    int64_t iterations;
  };
  for (const Size& size : {Size{1000, 20}, Size{10000, 5}, Size{100000, 2}})
    benchmark::RegisterBenchmark(name, function)
        ->Arg(size.lines)
        ->Iterations(size.iterations)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace vexal::awg::benchmarks
