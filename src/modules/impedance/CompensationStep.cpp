// One compensation step: the settings recorded at the compensation's start checked or restored, the
// embedded sweeper configured, every range that needs the step's trace measured under its guards.
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "modules/framework/ConnectionLoss.h"
#include "modules/impedance/CompensationGuards.h"
#include "modules/impedance/DeviceNodes.h"
#include "modules/impedance/ImpedanceModule.h"
#include "modules/sweeper/SweeperModule.h"
#include "nodeprops/devicetypes/DeviceFamily.h"

namespace vexal::detail {
namespace {

constexpr auto kCimra = static_cast<int32_t>(DeviceFamily::CIMRA);

/// One setting a compensation depends on: how it is read, compared and put back.
struct RecordedSetting {
  // Template with a $device$ placeholder, filled in by DeviceNodes when the node is read or
  // written.
  const char* node;
  enum class Kind { Numeric, Flag, Selection } kind;
  // Starts with a line break because checkCompensationSettings() appends it to a headline, giving
  // one line for each changed setting.
  const char* message;
};

// The row order is a contract: checkCompensationSettings() pairs row i with element i of its two
// value arrays, so a row added, removed or moved here needs the same change in both.
constexpr RecordedSetting kRecordedSettings[] = {
    {"/$device$/imps/0/mode", RecordedSetting::Kind::Numeric, "\nPlease do not change 2T/4T mode during compensation."},
    {"/$device$/imps/0/auto/inputrange", RecordedSetting::Kind::Numeric,
     "\nPlease do not enable or disable autoranging during compensation."},
    {"/$device$/system/impedance/calib/cablelength", RecordedSetting::Kind::Numeric,
     "\nPlease do not change the cable length during compensation."},
    {"/$device$/imps/0/calib/internal/enable", RecordedSetting::Kind::Numeric,
     "\nPlease do not enable or disable internal calibration during compensation."},
    {"/$device$/imps/0/calib/user/enable", RecordedSetting::Kind::Numeric,
     "\nPlease do not enable or disable user compensation during compensation."},
    {"/$device$/imps/0/voltage/invert", RecordedSetting::Kind::Flag,
     "\nPlease do not enable or disable voltage invert during compensation."},
    {"/$device$/imps/0/current/invert", RecordedSetting::Kind::Flag,
     "\nPlease do not enable or disable current invert during compensation."},
    {"/$device$/imps/0/voltage/inputselect", RecordedSetting::Kind::Selection,
     "\nPlease do not change the voltage input during compensation."},
    {"/$device$/imps/0/current/inputselect", RecordedSetting::Kind::Selection,
     "\nPlease do not change the current input during compensation."},
};

/// The sweeper settings of a step, in the order they are written; the second value is for precision 1.
struct SweeperSetting {
  const char* name;
  // Chooses between setInt() and setDouble() on the sweeper. Integer rows are cast from double, so
  // their values must be whole numbers.
  bool integer;
  double standard;
  double precise;
};

// With precision 1, for example, omega suppression is written as 200 and the averaging time as
// 0.5; any other precision writes 160 and 0.1.
constexpr SweeperSetting kSweeperNumbers[] = {
    {"sweep/loopcount", true, 1, 1},
    {"sweep/xmapping", true, 1, 1},
    {"sweep/scan", true, 0, 0},
    {"sweep/bandwidth", false, 0, 0},
    {"sweep/maxbandwidth", false, 10, 2},
    {"sweep/bandwidthoverlap", true, 1, 1},
    {"sweep/omegasuppression", false, 160, 200},
    {"sweep/settling/time", false, 0.001, 0.001},
    {"sweep/settling/inaccuracy", false, 4.5e-5, 4.5e-6},
    {"sweep/averaging/tc", false, 20, 50},
    {"sweep/averaging/sample", true, 20, 20},
    {"sweep/averaging/time", false, 0.1, 0.5},
};

}  // namespace

// Compares each recorded setting with the instrument's present value. With `restore` set,
// differing nodes are written back and the result is always false. Without it nothing is written
// back: one difference is enough to reset the status bits and return true, which tells the caller
// that the step no longer counts.
bool ImpedanceModuleImpl::checkCompensationSettings(bool restore) {
  DeviceNodes nodes(session(), device_);
  std::vector<std::string> changedTexts;
  bool changed = false;
  bool restored = false;
  // Same order as kRecordedSettings. The flags become 0 or 1 so that all kinds fit one integer
  // array.
  const int64_t recorded[] = {recordedImpsMode_,
                              recordedAutoRange_,
                              recordedCableLength_,
                              recordedInternalCalib_,
                              recordedUserCalib_,
                              recordedVoltageInvert_ ? 1 : 0,
                              recordedCurrentInvert_ ? 1 : 0,
                              recordedVoltageInput_,
                              recordedCurrentInput_};
  // The invert flags are put back as the run loop read them when the compensation started.
  const int64_t restoreValues[] = {recordedImpsMode_,      recordedAutoRange_,    recordedCableLength_,
                                   recordedInternalCalib_, recordedUserCalib_,    voltageInvert_ ? 1 : 0,
                                   currentInvert_ ? 1 : 0, recordedVoltageInput_, recordedCurrentInput_};
  for (std::size_t i = 0; i < std::size(kRecordedSettings); ++i) {
    const RecordedSetting& setting = kRecordedSettings[i];
    const int64_t current = nodes.getInt(setting.node);
    bool differs = false;
    switch (setting.kind) {
    case RecordedSetting::Kind::Numeric: {
      const auto was = static_cast<double>(recorded[i]);
      // The tolerance scales with the recorded value: for 4 it is 4e-12, so a change to 5 is
      // noticed. For a recorded 0 it is 0, and the strict comparison still lets an unchanged 0
      // pass.
      differs = std::fabs(was - static_cast<double>(current)) > was * 1e-12;
      break;
    }
    // Flags are compared by truth value, so a node reading 2 equals a recorded 1.
    case RecordedSetting::Kind::Flag: differs = (current != 0) != (recorded[i] != 0); break;
    // The node's value is narrowed to 32 bits before it is compared with the recorded selection.
    case RecordedSetting::Kind::Selection: differs = static_cast<int32_t>(current) != recorded[i]; break;
    }
    if (!differs) continue;
    changedTexts.emplace_back(setting.message);
    if (restore) {
      nodes.setInt(setting.node, restoreValues[i]);
      restored = true;
    } else {
      changed = true;
    }
  }
  if (changed) {
    // Earlier messages go first, so the list starts over with the reason for the invalidation.
    clearMessages();
    std::string text = "Calibration data were invalidated as some settings changed during compensation.";
    for (const std::string& part : changedTexts) text += part;
    // With no bits left, the next runCalibrationStep() records the settings afresh instead of
    // restoring the old ones.
    statusBits_ = 0;
    addStatusMessage(messages_, CalibMessageLevel::Info, text);
    return true;
  }
  if (restored && !changedTexts.empty()) {
    std::string text = "Reseted following parameters as they were changed between compensation steps:";
    for (const std::string& part : changedTexts) text += part;
    addStatusMessage(messages_, CalibMessageLevel::Info, text);
  }
  return false;
}

// Brings the sweeper into a known state for one step. It has to run before the first trace, and
// again for each step, because the sweeper may have been restarted or replaced since the last one.
void ImpedanceModuleImpl::configureSweeper() {
  if (sweeper_->isStopped()) {
    // Its failure, if any was left, ended an earlier step.
    sweeperFailures_->reset();
    sweeper_->restart();
  }
  sweeper_->setString("sweep/device", device_);
  sweeper_->setString("sweep/gridnode", "oscs/0/freq");
  sweeper_->setDouble("sweep/start", freqStart_);
  sweeper_->setDouble("sweep/stop", freqStop_);
  sweeper_->setInt("sweep/samplecount", freqSampleCount_);
  for (const SweeperSetting& setting : kSweeperNumbers) {
    const double value = precision_ == 1 ? setting.precise : setting.standard;
    if (setting.integer) {
      sweeper_->setInt(setting.name, static_cast<int64_t>(value));
    } else {
      sweeper_->setDouble(setting.name, value);
    }
  }
  DeviceNodes nodes(session(), device_);
  // Both placeholders must be set before the demodulator paths below are expanded; with
  // voltageDemod_ 1, the first of those paths ends in demods/1/sample.
  nodes.placeholders().set("vDemod", std::to_string(voltageDemod_));
  nodes.placeholders().set("cDemod", std::to_string(currentDemod_));
  sweeper_->subscribe(nodes.path("/$device$/imps/0/sample"));
  sweeper_->subscribe(nodes.path("/$device$/demods/$vDemod$/sample"));
  sweeper_->subscribe(nodes.path("/$device$/demods/$cDemod$/sample"));
}

// Returns true only if the traces were measured without an exception and the settings are still
// the recorded ones at the end. Failures caught here become messages and a false result.
bool ImpedanceModuleImpl::runCalibrationStep(uint64_t stepIndex) {
  std::string name;
  try {
    // A set bit means the compensation is under way, so changes made between steps are undone.
    // With no bit set, this step's settings become the reference for the later ones. The result
    // can be ignored, as it is always false when restoring.
    if (statusBits_ != 0) {
      checkCompensationSettings(true);
    } else {
      recordDeviceSettings();
    }
    progressParam_.set(0.0);
    name = impedanceStep2String(effectiveMode_, stepIndex);
    const std::string started = "Started calibration step " + name + ".";
    VEXAL_LOG(status) << started;
    addMessage(CalibMessageLevel::Info, started);
    messageProgress_ = progressParam_.value();
    updateMessage(true);

    // A reference to one of the module's own lists, not a copy: setupCalibrationRanges() must not
    // reassign that list while the step runs.
    const std::vector<CalibRange>& ranges = compensationRanges();
    DeviceNodes nodes(session(), device_);
    // Read before internal mode writes 0 to the same node below; read later, it would no longer
    // show the user's choice.
    const bool twoTerminal = nodes.getInt("/$device$/imps/0/mode") == 1;
    configureSweeper();

    const bool oneRange = effectiveMode_ == ImpedanceCalibMode_enum::LLL || currentOnAux_;
    uint64_t total = 0;
    if (oneRange) {
      total = 1;
    } else {
      for (const CalibRange& range : ranges) total += range.measures4T(stepIndex) ? 1 : 0;
    }
    // The second pass below adds its own traces, so a range that measures both ways counts twice:
    // five 4T ranges and three 2T ranges make a total of 8.
    if (internalMode()) {
      if (deviceFamily_ == kCimra)
        for (const CalibRange& range : ranges) total += range.measures2T(stepIndex) ? 1 : 0;
      nodes.setInt("/$device$/imps/0/mode", 0);
    }

    uint64_t sweeps = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      if (!ranges[i].measures4T(stepIndex)) continue;
      if (stepIndex == 1 && hasMode(kCalibModeOpenBit)) {
        // The guard's scope is a single trace, so it is destroyed before the next range starts,
        // and also when the measurement throws.
        SetOpenFreqLimits openLimits(session(), device_);
        measureCalibrationTrace(stepIndex, i, ranges[i], twoTerminal, sweeps, total, true);
      } else if (deviceFamily_ == kCimra && (stepIndex == 2 || stepIndex == 3) && hasMode(kCalibModeLoadBit) &&
                 !currentOnAux_) {
        AutorangeGuard autorange(session(), device_);
        measureCalibrationTrace(stepIndex, i, ranges[i], twoTerminal, sweeps, total, true);
      } else {
        measureCalibrationTrace(stepIndex, i, ranges[i], twoTerminal, sweeps, total, true);
        // The total was set to 1 for this case, so step 2 ends after its first measured range.
        if (oneRange && stepIndex == 2) break;
      }
    }
    if (deviceFamily_ == kCimra && internalMode()) {
      // Unlike the guards above, these two span all the 2T traces. They are destroyed in reverse
      // order at the end of the block, before the settings are checked below.
      SignalInputOffGuard inputOff(session(), device_);
      TwoTerminalModeGuard twoTerminalMode(session(), device_);
      for (std::size_t i = 0; i < ranges.size(); ++i)
        if (ranges[i].measures2T(stepIndex))
          measureCalibrationTrace(stepIndex, i, ranges[i], true, sweeps, total, true);
    }
    // The messages already explain the invalidation, so no success text may follow.
    if (checkCompensationSettings(false)) return false;
    const std::string finished = "Calibration step " + name + " successfully finished.";
    VEXAL_LOG(status) << finished;
    addMessage(CalibMessageLevel::Info, finished);
    return true;
  } catch (const QVInterruptException&) {
    // An interruption is told as information, not as an error, and this handler leaves the status
    // bits alone.
    addMessage(CalibMessageLevel::Info, "Calibration interrupted.");
    VEXAL_LOG(debug) << "Impedance module: Calibration interrupted.";
  } catch (const QVException& failure) {
    // Comes before the failure is turned into text. An exception thrown inside a handler is not
    // caught by the handlers beside it, so it leaves this method.
    rethrowConnectionLoss();
    std::string reason = failure.what();
    if (sweeper_->isStopped()) {
      // The sweeper refuses what its thread, ended by a failure, cannot do: that failure says why.
      try {
        // Waits for the sweeper's thread and throws the failure it left. If there is none, the
        // call returns and the first reason stands.
        raiseSweeperFailure();
      } catch (const QVException& cause) {
        rethrowConnectionLoss();
        reason = cause.what();
      }
    }
    const std::string text = "Calibration failed. " + reason;
    addMessage(CalibMessageLevel::Error, text);
    VEXAL_LOG(error) << text;
  } catch (...) {
    addMessage(CalibMessageLevel::Error, "Calibration failed.");
    VEXAL_LOG(warning) << "Impedance module: Calibration failed.";
  }
  return false;
}

}  // namespace vexal::detail
