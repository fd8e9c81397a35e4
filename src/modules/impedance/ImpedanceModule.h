// The impedance module: user compensation of impedance measurements, run through an embedded sweeper.
#pragma once

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/threading/ExceptionCarrier.h"
#include "foundation/threading/SharedMaker.h"
#include "foundation/utilities/UsageStatistics.h"
#include "impedance/CalibMessages.h"
#include "impedance/CalibRange.h"
#include "impedance/CalibTraces.h"
#include "impedance/CompensationSettings.h"
#include "modules/framework/CoreModule.h"
#include "modules/framework/CoreModuleImpl.h"

namespace vexal {

class SweeperModule;
class DeviceNodes;

namespace detail {

/// The implementation of "impedanceModule". The user chooses a compensation mode and reference loads,
/// connects one reference after the other and sets `calibrate` for each step; the module sweeps every
/// calibration range with its embedded sweeper, stores the traces in its calibration data, and on
/// request transfers them to the instrument or saves and loads user compensation files. Its step is
/// one pass of a small state machine: idle, a requested job, the job done or failed.
class ImpedanceModuleImpl final : public CoreModuleImpl, public SharedMaker<ImpedanceModuleImpl> {
 public:
  static constexpr const char* kName = "impedanceModule";

  ~ImpedanceModuleImpl() override;

  /// The progress of the running compensation step, 0 to 1.
  double progress() override;
  /// With a device, every step follows its terminal mode and input selection, finished or not.
  bool followsWhileFinished() const override { return !device_.empty(); }

 private:
  friend class SharedMaker<ImpedanceModuleImpl>;
  explicit ImpedanceModuleImpl(const ModuleContext& context);

  /// The states of the run loop.
  enum class State : int64_t {
    Idle = 0,
    InternalStepRequested = 1,
    InternalStepDone = 2,
    UserStepRequested = 3,
    UserStepDone = 4,
    TransferRequested = 5,
    TransferDone = 6,
    SaveRequested = 7,
    SaveDone = 8,
    LoadRequested = 9,
    LoadDone = 10,
    Failed = 11,
  };

  void onThreadStart() override;
  void step() override;
  /// Makes the sweeper anew on a connection of its own (see the definition).
  void onReconnected() override;

  // The run loop (ImpedanceRunLoop.cpp)
  void workPhase();
  void endPhase();
  void runCompensationJob();
  void prepareCompensation();
  void writeCompensationOutput(DeviceNodes& nodes) const;

  // The message list and the small operations several parts use (ImpedanceModule.cpp)
  void addMessage(CalibMessageLevel level, const std::string& text);
  void clearMessages();
  std::string buildMessageText(bool withProgress) const;
  void updateMessage(bool withProgress);
  int64_t nextStep() const;
  ReferencePair stepReference(uint64_t step) const;
  void updateAuxFlags();
  bool internalMode() const { return effectiveMode_ == ImpedanceCalibMode_enum::INTERNAL; }
  bool hasMode(uint32_t bit) const { return (modeValue(effectiveMode_) & bit) != 0; }
  /// The ranges of the compensation and how many of them carry a trace of their own.
  const std::vector<CalibRange>& compensationRanges() const;
  std::size_t compensatedRangeCount() const;

  // Device families and ranges (DeviceSetup.cpp)
  void onDeviceChanged();
  void setupCalibrationRanges();
  void setupFrequencyRange();

  // Settings changes (SettingsChanges.cpp)
  void onModeChanged();
  void onLoadChanged(std::size_t load);
  void onSweepSettingsChanged();
  void onPrecisionChanged();

  // The compensation step (CompensationStep.cpp)
  bool runCalibrationStep(uint64_t stepIndex);
  bool checkCompensationSettings(bool restore);
  void configureSweeper();
  /// Rethrows the failure that ended the sweeper's thread, once that thread has ended, as it was raised there
  /// (a lost connection as such); nothing when no failure is left to tell.
  void raiseSweeperFailure();

  // Measuring traces (TraceMeasurement.cpp)
  void measureCalibrationTrace(uint64_t stepIndex, uint64_t rangeIndex, const CalibRange& range, bool twoTerminal,
                               uint64_t& sweepCount, uint64_t totalSweeps, bool validate);
  double applyCalibRange(const CalibRange& range, double referenceR);
  void recordDeviceSettings();
  void followDeviceMode();

  // Transfer and user compensation files (CompensationTransfer.cpp)
  bool transferToDevice();
  bool uploadCalibration(const std::vector<uint8_t>& image, ImpedanceCalibMode_enum mode);
  bool loadUserCompensation();
  bool saveUserCompensation();

  State state_ = State::Idle;
  CalibMessages messages_;
  double messageProgress_ = -1.0;
  std::string device_;
  bool calibrate_ = false;
  int64_t statusBits_ = 0;
  ImpedanceCalibMode_enum effectiveMode_ = ImpedanceCalibMode_enum::NONE;
  int64_t step_ = 0;
  ReferenceLoads loads_{{{10.0, 0.0}, {100000.0, 0.0}, {1000.0, 0.0}, {1000000.0, 0.0}}};
  bool toDevice_ = false;
  double freqStart_ = 0.0;
  double freqStop_ = 0.0;
  int64_t freqSampleCount_ = 201;
  bool currentOnAux_ = false;
  bool voltageOnAux_ = false;
  bool voltageInvert_ = false;
  bool currentInvert_ = false;
  int64_t voltageDemod_ = 2;
  int64_t currentDemod_ = 0;
  int64_t outputDemod_ = 0;
  int64_t outputSelect_ = 0;
  bool validation_ = true;
  int32_t precision_ = 0;
  bool highImpedanceLoad_ = false;

  // The instrument's settings recorded before the first step of a compensation.
  bool settingsRecorded_ = false;
  int64_t recordedImpsMode_ = 0;
  int64_t recordedAutoRange_ = 0;
  int64_t recordedInternalCalib_ = 1;
  int64_t recordedUserCalib_ = 0;
  int64_t recordedCableLength_ = 0;
  bool recordedVoltageInvert_ = false;
  bool recordedCurrentInvert_ = false;
  int32_t recordedVoltageInput_ = 0;
  int32_t recordedCurrentInput_ = 0;

  CalibTraces calibData_;
  std::atomic<double> calibrationProgress_{0.0};
  double savedAmplitude_ = 0.0;
  double savedRange_ = 1.0;
  float appliedCurrentRange_ = 0.0F;
  float appliedVoltageRange_ = 0.0F;
  int64_t lastTerminalMode_ = -1;

  // Set by the device (DeviceSetup.cpp).
  /// The device was read when it was set: its impedance mode is followed. A device that could not be read
  /// (a misspelt serial) fails its setting once, not every step of the thread.
  bool deviceRead_ = false;
  int32_t deviceFamily_ = 0;
  std::string boardRevision_;
  std::vector<CalibRange> internalRanges_;
  std::vector<CalibRange> standardRanges_;
  std::vector<CalibRange> highImpedanceRanges_;
  ComplexList internalOpenReference_;
  double internalOpenCapacitance_ = 6.3e-14;
  double strayCapacitance_ = 6.57e-15;
  double internalOpenResistance_ = 1e10;
  double maxFrequency_ = 1e12;
  int32_t voltageInputSelect_ = 0;
  int32_t currentInputSelect_ = 0;

  // Handles of the parameters the module reads or writes itself.
  IntParam calibrateParam_;
  IntParam stepParam_;
  IntParam modeParam_;
  IntParam statusParam_;
  std::array<DoubleParam, 4> loadRParams_;
  std::array<DoubleParam, 4> loadCParams_;
  DoubleParam freqStartParam_;
  DoubleParam freqStopParam_;
  IntParam freqSampleCountParam_;
  IntParam highImpedanceLoadParam_;
  IntParam openStepParam_;
  IntParam expectedStatusParam_;
  StringParam messageParam_;
  StringParam commentParam_;
  IntParam precisionParam_;
  IntParam toDeviceParam_;
  DoubleParam progressParam_;
  IntParam saveParam_;
  IntParam loadParam_;
  StringParam filenameParam_;
  StringParam pathParam_;

  /// The failures of the sweeper's threads: a step that the sweeper's failure cut short fails with it, so it
  /// reaches the caller once, as this module's, never as one more failure of the session. Shared with the
  /// sweeper's threads, which may end after this module.
  const std::shared_ptr<exception::ExceptionCarrier> sweeperFailures_ =
      std::make_shared<exception::ExceptionCarrier>(4);
  /// Where the sweeper is made, again after a restart on a new connection: the session's data server, with
  /// `sweeperFailures_` for the carrier.
  const ModuleContext sweeperContext_;
  std::unique_ptr<SweeperModule> sweeper_;
};

}  // namespace detail

/// The public module object of the impedance module.
class ImpedanceModule final : public CoreModule {
 public:
  static constexpr UsageObjectType kUsageObjectType = UsageObjectType::ImpedanceModule;
  static std::string moduleName() { return detail::ImpedanceModuleImpl::kName; }

  explicit ImpedanceModule(const ModuleContext& context);
};

}  // namespace vexal
