// The PID advisor module: advises, tunes and transfers the gains of an instrument's PID from a model of its loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "control/pid/DeviceParams.h"
#include "control/pid/LoopResponses.h"
#include "control/pid/PidParams.h"
#include "foundation/threading/SharedMaker.h"
#include "foundation/utilities/UsageStatistics.h"
#include "modules/framework/CoreModule.h"
#include "modules/framework/CoreModuleImpl.h"
#include "nodes/NodePath.h"

namespace vexal {
namespace detail {

/// The implementation of "pidAdvisor". It models the loop around one PID (or PLL) of an instrument
/// and serves four requests, one at a time: "calculate" fits the gains to a target step response
/// (advise), "response" computes the loop's Bode and step responses with bandwidth and margins,
/// "tune" adjusts the running PID against its measured error, and "todevice" writes the settings to
/// the instrument. With "auto" on, every change of the model recomputes the responses. Results are
/// read-only parameters. A parameter set while a computation runs interrupts it; the request is then
/// withdrawn (set back to 0) without a result. Failures of a computation or of the instrument are
/// logged and withdraw the request, but a lost connection ends the module, and the caller's next call
/// names it. A tuning pass serves a caller's execute between its polls.
class PidAdvisorImpl final : public CoreModuleImpl, public SharedMaker<PidAdvisorImpl> {
 public:
  static constexpr const char* kName = "pidAdvisor";

  double progress() override;
  bool hasNewData(uint64_t& lastTimestamp) override;
  void resetState() override;
  /// A tuning pass runs until it is stopped: finish stops it as a setting does.
  bool finishInterrupts() const override { return true; }
  /// With a device, every step reads the instrument's PID configuration, finished or not.
  bool followsWhileFinished() const override { return !deviceParam_.value().empty(); }

 private:
  friend class SharedMaker<PidAdvisorImpl>;
  explicit PidAdvisorImpl(const ModuleContext& context);

  /// The run states: what the next step does.
  enum class State { idle, tune, advise, requestedResponses, automaticResponses, resultsReady, toDevice, failed };

  void declareParameters();
  void onThreadStart() override;
  void step() override;
  /// Takes at most one request in the idle state; true when the step found nothing to do.
  bool takeRequest();
  void publish();
  void withdrawRequests();

  // Change reactions of the parameters
  void markModelChanged();
  void onTypeChanged();
  void onGainChanged(pid::Coefficient coefficient, const DoubleParam& handle);
  void onDLimitChanged();

  // The instrument (PidAdvisorDevice.cpp)
  /// One node write of the "todevice" command; `source` names the parameter a double comes from.
  struct DeviceWrite {
    NodePath path;
    std::variant<int64_t, double> value;
    const char* source;
  };
  const pid::DeviceParams& updateDeviceParams();
  void readDeviceConfig();
  /// The writes of "todevice", in their order, with the values the settings hold now.
  std::vector<DeviceWrite> toDeviceWrites() const;
  /// Writes nothing when one of the values is not a finite number (logged with the value's name).
  bool transferToDevice();

  // The computations (PidAdvisorComputations.cpp)
  bool advise();
  bool computeResponses();
  bool tune();

  State state_ = State::idle;
  std::string deviceTypeCache_;
  pid::DeviceParams deviceParams_;
  pid::PidParams params_;
  pid::LoopResponses responses_;
  bool parametersChanged_ = false;
  bool calculateRequested_ = false;
  bool responseRequested_ = false;
  /// Read by API threads.
  std::atomic<double> progress_{0.0};

  DoubleParam pParam_;
  DoubleParam iParam_;
  DoubleParam dParam_;
  DoubleParam dLimitParam_;
  DoubleParam rateParam_;
  DoubleParam demodTimeConstantParam_;
  DoubleParam freqStartParam_;
  DoubleParam freqStopParam_;
  DoubleParam timeStartParam_;
  DoubleParam timeStopParam_;
  DoubleParam bwParam_;
  IntParam targetFailParam_;
  WaveParam bodeParam_;
  WaveParam stepParam_;
  DoubleParam pmParam_;
  DoubleParam pmFreqParam_;
  IntParam stableParam_;
  IntParam autoParam_;
  IntParam calculateParam_;
  IntParam tuneParam_;
  StringParam deviceParam_;
  IntParam indexParam_;
  DoubleParam progressParam_;
  IntParam responseParam_;
  IntParam toDeviceParam_;
};

}  // namespace detail

/// The public module object of the PID advisor.
class PidAdvisor final : public CoreModule {
 public:
  static constexpr UsageObjectType kUsageObjectType = UsageObjectType::PIDAdvisorModule;
  static std::string moduleName() { return detail::PidAdvisorImpl::kName; }

  explicit PidAdvisor(const ModuleContext& context);
};

}  // namespace vexal
