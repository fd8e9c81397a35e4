// Time to the first lookup (reading a whole embedded document) and of cached and uncached lookups.
#include "nodeprops/SharedNodeProps.h"

#include <benchmark/benchmark.h>

namespace vexal {
namespace {

// Measures two costs separately: building the properties from a whole document, and looking up a
// node once they exist. The lookup benchmarks build their document before the timed loop, so
// loading stays out of their figures.
void BM_ReadDeviceDocument(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(makeDeviceNodeProps());
  }
}
BENCHMARK(BM_ReadDeviceDocument)->Unit(benchmark::kMillisecond);

void BM_ReadModuleDocument(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(makeModuleNodeProps());
  }
}
BENCHMARK(BM_ReadModuleDocument)->Unit(benchmark::kMillisecond);

void BM_CachedLookup(benchmark::State& state) {
  auto props = makeDeviceNodeProps();
  const std::string path = "/dev1234/sgchannels/3/awg/outputs/1/modulation/carriers/2/freq";
  // Fills the cache before timing starts, so that the loop does not include the first match.
  props->getItem(path);
  for (auto _ : state) {
    benchmark::DoNotOptimize(props->getProperty(path, "desc"));
  }
}
BENCHMARK(BM_CachedLookup);

void BM_FirstLookupOfDeepPath(benchmark::State& state) {
  auto props = makeDeviceNodeProps();
  std::uint64_t index = 0;
  for (auto _ : state) {
    // The growing device number makes each path new, so no iteration hits the cache; building the
    // string is part of the measured time.
    benchmark::DoNotOptimize(props->getItem("/dev" + std::to_string(index++) + "/sgchannels/3/awg/outputs/1/freq"));
  }
}
BENCHMARK(BM_FirstLookupOfDeepPath);

}  // namespace
}  // namespace vexal
