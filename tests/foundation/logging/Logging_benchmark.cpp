// Cost of log statements: off (the common case in production), written to a file, and throttled.
#include "foundation/logging/LogStartup.h"
#include "foundation/logging/Logging.h"
#include "support/TempDirectory.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace vexal::logging;

// With logging off a statement must cost a flag test: nothing is formatted.
void BM_LogStatementWhileOff(benchmark::State& state) {
  stopLogging();
  int value = 0;
  for (auto _ : state) {
    VEXAL_LOG(warning) << "sample loss on " << value << " at " << 1.5 * value;
    benchmark::DoNotOptimize(++value);
  }
}
BENCHMARK(BM_LogStatementWhileOff);

void BM_LogStatementToFile(benchmark::State& state) {
  const vexal::testing::TempDirectory directory("vexal-log-bench");
  setConsoleLogLevel(Severity::fatal);
  setFileLogLevel(Severity::trace);
  startLogging("bench", directory.path().string(), true);
  int value = 0;
  for (auto _ : state) {
    VEXAL_LOG(info) << "sample loss on " << value << " at " << 1.5 * value;
    ++value;
  }
  stopLogging();
  setLogLevel(Severity::status);
}
BENCHMARK(BM_LogStatementToFile);

// Always formats and hashes the text, even when it is dropped.
void BM_ThrottledStatementDropped(benchmark::State& state) {
  stopLogging();
  for (auto _ : state) {
    VEXAL_LOG_THROTTLED(warning, 5) << "repeated warning " << 42;
  }
}
BENCHMARK(BM_ThrottledStatementDropped);

}  // namespace
