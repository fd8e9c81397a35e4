// Cost of matching node listings against wildcard patterns and of deadline tests in polling loops.
#include "foundation/threading/Timeout.h"
#include "foundation/utilities/PathPattern.h"
#include "foundation/utilities/PathUtil.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace vexal;

// A listing shaped like a large instrument tree: 100,000 paths below a few devices.
const std::vector<std::string>& listing() {
  // The static is filled on the first call and the same vector is returned afterwards, so both
  // matchers run over identical paths.
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> result;
    for (int i = 0; i < 100'000; ++i) {
      // For i = 5 this gives "/dev1/demods/5/sample/5". Device 1 receives the i with i % 4 == 1,
      // which is 25,000 of the paths.
      result.push_back("/dev" + std::to_string(i % 4) + "/demods/" + std::to_string(i % 64) + "/sample/" +
                       std::to_string(i));
    }
    return result;
  }();
  return paths;
}

void BM_PathPatternOverListing(benchmark::State& state) {
  // The pattern is built outside the loop, so its construction is not timed. It also accepts paths
  // below a match, so the extra level after "sample" still counts as a hit.
  const PathPattern pattern("/dev1/demods/*/sample");
  for (auto _ : state) {
    size_t hits = 0;
    for (const std::string& path : listing()) {
      hits += pattern.matches(path) ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(listing().size()));
}
BENCHMARK(BM_PathPatternOverListing)->Unit(benchmark::kMillisecond);

void BM_WildcardRegexOverListing(benchmark::State& state) {
  // Passing true lets the expression run on past "sample"; with false the trailing number in the
  // listed paths would prevent a match.
  const boost::regex expression = wildcardRegex("/dev1/demods/*/sample", true);
  for (auto _ : state) {
    size_t hits = 0;
    for (const std::string& path : listing()) {
      hits += matchesRegex(path, expression) ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(listing().size()));
}
BENCHMARK(BM_WildcardRegexOverListing)->Unit(benchmark::kMillisecond);

void BM_SplitNodeList(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 1000; ++i) {
    // Each entry carries a leading blank and a line break, so trimming is part of the measured
    // work, and the last comma leaves an empty piece to drop.
    text += " /dev1/demods/" + std::to_string(i) + "/sample,\n";
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(splitNodeList(text));
  }
}
BENCHMARK(BM_SplitNodeList);

void BM_TimeoutExpiredRefreshing(benchmark::State& state) {
  auto tracker = std::make_shared<TimeTracker>();
  // The third argument takes the values 0 and 100 given at registration, so the same call is timed
  // under both settings.
  Timeout timeout(tracker, 1'000'000'000, static_cast<uint64_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(timeout.expiredRefreshing());
  }
}
BENCHMARK(BM_TimeoutExpiredRefreshing)->Arg(0)->Arg(100);

}  // namespace
