// The precompensation advisor module: simulates the precompensation filters of an instrument's AWG outputs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "control/precomp/InputWaves.h"
#include "control/precomp/PrecompChain.h"
#include "foundation/threading/SharedMaker.h"
#include "foundation/utilities/UsageStatistics.h"
#include "modules/framework/CoreModule.h"
#include "modules/framework/CoreModuleImpl.h"

namespace vexal {

class CoreNodeTree;

namespace detail {

/// The implementation of "precompensationAdvisor". From an input wave (a step, an impulse, a wave
/// loaded from the instrument's AWG or a user wave) it computes the wave the instrument outputs with
/// the given precompensation settings (forward), the signal-path response those settings compensate
/// (backward) and their latency. All work happens in the change handlers of the parameters, on the
/// module thread; the run step follows the selected instrument's sample clock and AWG waveforms.
class PrecompAdvisorImpl final : public CoreModuleImpl, public SharedMaker<PrecompAdvisorImpl> {
 public:
  static constexpr const char* kName = "precompensationAdvisor";

  double progress() override { return 0.5; }
  /// With a device, every step follows its sample clock, finished or not.
  bool followsWhileFinished() const override { return !deviceParam_.value().empty(); }

 private:
  friend class SharedMaker<PrecompAdvisorImpl>;
  explicit PrecompAdvisorImpl(const ModuleContext& context);

  /// The parameters of one exponential stage.
  struct ExponentialParams {
    IntParam enable;
    DoubleParam timeConstant;
    DoubleParam amplitude;
  };

  void declareParameters();
  void step() override;
  /// Follows the device's sample clock and wave descriptors on the new connection.
  void onReconnected() override;
  double fs() const { return samplingFreqParam_.value(); }
  precomp::PrecompSettings settings() const;

  // Change handlers
  void onFilterToggled();
  void onExponentialChanged();
  void onHighpassChanged();
  void onBounceChanged();
  void onFirCoefficientsChanged();
  void onInputChanged();
  void onLatencyToggled();
  void onSamplingFreqChanged();
  void onAwgIndexChanged();
  void onDeviceChanged();

  // Results
  void updateWaves();
  void publishForwardWave();
  void updateLatency();
  void publishInitialWave(const precomp::TimeWave& wave);

  // Input waves and the AWG (PrecompAdvisorAwg.cpp)
  void clampInputLength();
  bool resampleInputVector();
  /// A device node path from a template with "$device$" and the given further placeholders.
  std::string devicePath(const std::string& pattern) const;
  void requestAwgDescriptors();
  void processAwgDescriptors(const CoreNodeTree& tree);
  void loadAwgWave(int64_t channels, bool markersPresent);
  void makeAwgInitialWave();

  std::vector<double> awgSamples_;
  /// The initial wave as last published, and the forward wave's samples, which the handlers read.
  precomp::TimeWave initial_;
  std::vector<double> forward_;

  std::array<ExponentialParams, precomp::kExponentialStageCount> exponentials_;
  IntParam highpassEnableParam_;
  DoubleParam highpassTimeConstantParam_;
  IntParam bounceEnableParam_;
  DoubleParam bounceDelayParam_;
  DoubleParam bounceAmplitudeParam_;
  IntParam firEnableParam_;
  VectorParam firCoefficientsParam_;
  VectorParam inputVectorParam_;
  DoubleParam inputSamplingFreqParam_;
  DoubleParam inputDelayParam_;
  DoubleParam inputGainParam_;
  DoubleParam inputOffsetParam_;
  StringParam statusParam_;
  IntParam lengthParam_;
  IntParam sourceParam_;
  IntParam awgIndexParam_;
  IntParam waveIndexParam_;
  WaveParam initialWaveParam_;
  WaveParam forwardWaveParam_;
  WaveParam backwardWaveParam_;
  IntParam latencyEnableParam_;
  DoubleParam latencyParam_;
  DoubleParam samplingFreqParam_;
  StringParam deviceParam_;
};

}  // namespace detail

/// The public module object of the precompensation advisor.
class PrecompAdvisor final : public CoreModule {
 public:
  static constexpr UsageObjectType kUsageObjectType = UsageObjectType::PIDAdvisorModule;
  static std::string moduleName() { return detail::PrecompAdvisorImpl::kName; }

  explicit PrecompAdvisor(const ModuleContext& context);
};

}  // namespace vexal
