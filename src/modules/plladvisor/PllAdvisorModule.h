// The PLL advisor module: designs and evaluates the phase-locked loop of a lock-in instrument from its parameters.
#pragma once

#include <cstdint>
#include <string>

#include "control/pll/PllDesign.h"
#include "foundation/threading/SharedMaker.h"
#include "foundation/utilities/UsageStatistics.h"
#include "modules/framework/CoreModule.h"
#include "modules/framework/CoreModuleImpl.h"

namespace vexal {
namespace detail {

/// The implementation of "pllAdvisor". "calculate" = 1 designs gains, demodulator bandwidth and rate
/// for the target bandwidth and evaluates the designed loop; while "calculate" is 0, a change of
/// "p", "i", "d" or "rate" evaluates the loop as given. Results are read-only parameters; the module
/// exchanges nothing with the data server.
class PllAdvisorImpl final : public CoreModuleImpl, public SharedMaker<PllAdvisorImpl> {
 public:
  static constexpr const char* kName = "pllAdvisor";

  double progress() override { return 0.0; }

 private:
  friend class SharedMaker<PllAdvisorImpl>;
  explicit PllAdvisorImpl(const ModuleContext& context);

  /// What the next step does.
  enum class State { idle, designRequested, responseRequested, resultsReady };

  void onThreadStart() override;
  void step() override;
  /// Starts a response computation when the gains, the rate, the demodulator bandwidth or the order
  /// differ from those last used.
  void watchCoefficients();
  void publish();

  State state_ = State::idle;
  /// Whether the results on their way come from a design request.
  bool designing_ = false;
  pll::PllSettings settings_;
  double center_ = 10000000.0;
  int64_t mode_ = 0;
  double q_ = 1000.0;
  pll::PllResponse response_;

  DoubleParam pParam_;
  DoubleParam iParam_;
  DoubleParam dParam_;
  DoubleParam targetBwParam_;
  DoubleParam demodBwParam_;
  IntParam orderParam_;
  DoubleParam rateParam_;
  DoubleParam pllBwParam_;
  DoubleParam pmParam_;
  DoubleParam pmFreqParam_;
  IntParam calculateParam_;
  IntParam targetFailParam_;
  WaveParam bodeParam_;
  IntParam modeParam_;
  DoubleParam qParam_;
  IntParam stableParam_;
};

}  // namespace detail

/// The public module object of the PLL advisor.
class PllAdvisor final : public CoreModule {
 public:
  static constexpr UsageObjectType kUsageObjectType = UsageObjectType::PLLAdvisorModule;
  static std::string moduleName() { return detail::PllAdvisorImpl::kName; }

  explicit PllAdvisor(const ModuleContext& context);
};

}  // namespace vexal
