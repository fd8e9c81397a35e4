// Cost of the command log per session command: gated off, and written with a flush per entry.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "session/CommandLog.h"

namespace vexal {
namespace {

// Times one double entry per iteration on a log that was never enabled, then a double and a
// quote-filled text written to a file under /tmp; enabling, choosing the format and removing the
// file stay outside the timed loop.
void GatedOff(benchmark::State& state) {
  CommandLog log;
  for (auto _ : state) log.logDouble(LOG_SET_DOUBLE, "/dev1234/demods/0/rate", 1000.0);
}
BENCHMARK(GatedOff);

void WrittenPython(benchmark::State& state) {
  const std::string name = "/tmp/vexal-cmdlog-benchmark.py";
  CommandLog log;
  log.enable(LOG_ALL, name);
  log.setFormat(LOG_STYLE_PYTHON);
  for (auto _ : state) log.logDouble(LOG_SET_DOUBLE, "/dev1234/demods/0/rate", 1000.0);
  std::remove(name.c_str());
}
BENCHMARK(WrittenPython);

void WrittenTextWithEscapes(benchmark::State& state) {
  const std::string name = "/tmp/vexal-cmdlog-benchmark-text.py";
  CommandLog log;
  log.enable(LOG_ALL, name);
  log.setFormat(LOG_STYLE_PYTHON);
  // Every character is the quote that delimits Python strings in the log, which makes the value
  // all special cases.
  const std::string value(256, '\'');
  for (auto _ : state) log.logText(LOG_SET_STRING, "/dev1234/system/name", value);
  std::remove(name.c_str());
}
BENCHMARK(WrittenTextWithEscapes);

}  // namespace
}  // namespace vexal
