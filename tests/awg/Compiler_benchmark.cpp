// Speed of the compiler's front end: scanning and parsing long programs, and
// compiling many declarations (scope look-ups, message de-duplication).
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/eval/Compiler.h"
#include "awg/parser/Parser.h"

#include <benchmark/benchmark.h>

namespace {

using namespace vexal::awg;

std::string statements(int count) {
  std::string source;
  for (int i = 0; i < count; ++i)
    source += "x" + std::to_string(i % 97) + " = (a + " + std::to_string(i) + ") * 0x1F << 2; // line\n";
  return source;
}

void BM_ParseLongProgram(benchmark::State &state) {
  const std::string source = statements(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto outcome = parseProgram(source, [](int, const std::string &) {});
    benchmark::DoNotOptimize(outcome.root());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseLongProgram)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_CompileDeclarations(benchmark::State &state) {
  std::string source;
  for (int i = 0; i < state.range(0); ++i)
    source += "var v" + std::to_string(i) + ";\ncvar c" + std::to_string(i) + ";\n";
  AWGCompilerConfig config;
  DeviceConstants constants = getDeviceConstants(config.deviceType);
  for (auto _ : state) {
    Compiler compiler(config, constants, nullptr);
    benchmark::DoNotOptimize(compiler.compile(source));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CompileDeclarations)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
