// Cost of the PID advise: one evaluation of the fit objective next to one evaluation of the same
// closed loop's transfer function on a grid of the same 250 points, and a whole fit on the default
// model of a BRALO instrument.
//
// Run: build/tests/control/control_advise_benchmark --benchmark_repetitions=9
//      --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// The objective simulates 250 Rosenbrock steps of the closed loop; its ratio to the frequency
// response shows what the simulation costs over merely evaluating the loop. A whole advise should
// stay below one second.
#include <benchmark/benchmark.h>

#include <cmath>

#include "control/FrequencyResponse.h"
#include "control/pid/Advise.h"
#include "control/pid/LoopResponses.h"
#include "control/pid/PidFitTarget.h"
#include "control/pid/PidModel.h"

namespace {

using namespace vexal;

/// The instrument and settings of an advise with the module's defaults, as advise prepares them.
struct DefaultAdvise {
  DefaultAdvise() {
    device.setDeviceType("BRALO");
    params.demodTimeConstant = *pid::autoDemodTimeConstant(params);
    params.rate = pid::choosePidRate(device, params.targetBw);
  }
  pid::DeviceParams device;
  pid::PidParams params;
};

void BM_FitObjective(benchmark::State& state) {
  const DefaultAdvise advise;
  pid::PidFitTarget target(advise.device, advise.params, nullptr, true);
  target.initialGuess();
  const std::vector<double> x = target.startValues();
  for (auto _ : state) benchmark::DoNotOptimize(target(x));
}
BENCHMARK(BM_FitObjective)->MinTime(1.0);

void BM_LoopTransferFunctionOnTheGrid(benchmark::State& state) {
  const DefaultAdvise advise;
  pid::PidFitTarget target(advise.device, advise.params, nullptr, true);
  target.initialGuess();
  target.startValues();
  // The closed loop the objective simulates, evaluated at 250 frequencies instead.
  const pid::PidModel model(advise.device, target.params);
  const auto closedLoop = control::feedback(control::padeApprox(pid::forwardTransferFn(model, true)),
                                            control::padeApprox(pid::feedbackTransferFn(model, true)));
  std::vector<double> grid(target.simPoints);
  for (std::size_t k = 0; k < grid.size(); ++k) grid[k] = std::pow(10.0, 1.0 + 5.0 * k / (grid.size() - 1));
  for (auto _ : state) benchmark::DoNotOptimize(control::freqresp(closedLoop, grid, true));
}
BENCHMARK(BM_LoopTransferFunctionOnTheGrid)->MinTime(1.0);

void BM_AdviseDefaultModel(benchmark::State& state) {
  const DefaultAdvise advise;
  for (auto _ : state) {
    pid::PidParams params = advise.params;
    benchmark::DoNotOptimize(pid::fitPidCoefficients(advise.device, params, nullptr, {}));
  }
}
BENCHMARK(BM_AdviseDefaultModel)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
