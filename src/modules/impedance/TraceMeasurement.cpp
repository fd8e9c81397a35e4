// Measuring one compensation trace: a range applied to the instrument, the embedded sweeper run with
// progress and interruption, the sweep stored in the range's record and validated; and the settings the
// module records before a compensation and follows on every pass.
#include <chrono>
#include <cmath>
#include <thread>

#include <boost/format.hpp>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "impedance/ComplexDivision.h"
#include "impedance/TraceValidation.h"
#include "modules/impedance/DeviceNodes.h"
#include "modules/impedance/ImpedanceModule.h"
#include "modules/sweeper/SweeperModule.h"
#include "nodeprops/devicetypes/DeviceFamily.h"
#include "nodes/qvData.h"

namespace vexal::detail {
namespace {

// One call measures one range for one step: the range and a drive amplitude are written to the
// instrument, the embedded sweeper runs while its progress is polled, and the newest sweep of the
// impedance, voltage and current nodes goes into the range's record. The amplitude that was
// applied is needed again afterwards, to derive two-terminal values from the measured current. The
// records must already exist with their final number of points. Recording and following the
// instrument's settings work apart from this path and only read from the instrument.
constexpr auto kArvel = static_cast<int32_t>(DeviceFamily::ARVEL);
constexpr auto kBralo = static_cast<int32_t>(DeviceFamily::BRALO);
constexpr auto kCimra = static_cast<int32_t>(DeviceFamily::CIMRA);

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

/// The newest sweep of a result node, or null when the node holds none.
CoreSweeperWave* lastSweep(CoreNodeTree& tree, const std::string& path) {
  // The result points into the tree and is valid only as long as the tree lives and is not
  // changed.
  const auto found = tree.find(path);
  if (found == tree.end()) return nullptr;
  // A node holding another kind of data gives null, which the caller treats like a missing result.
  auto* node = dynamic_cast<qvData<CoreSweeperWave>*>(found->second.get());
  if (node == nullptr) return nullptr;
  // Searches from the newest chunk back and skips empty ones: with chunks of 2, 1 and 0 samples it
  // returns the single sample of the second.
  for (auto chunk = node->chunks().rbegin(); chunk != node->chunks().rend(); ++chunk)
    if (!(*chunk)->samples.empty()) return &(*chunk)->samples.back();
  return nullptr;
}

/// Fills the points the list has with re + j im.
void toComplex(ComplexList& list, const std::vector<double>& re, const std::vector<double>& im, double sign) {
  // The list's length rules: surplus points of the sweep are ignored, while a sweep that is too
  // short throws from at(), such as 200 values for 201 points. The sign turns real and imaginary
  // part alike.
  for (std::size_t i = 0; i < list.size(); ++i) list[i] = sign * std::complex<double>(re.at(i), im.at(i));
}

/// Fills the points the list has with g / (re + j im).
void divideInto(ComplexList& list, double g, const std::vector<double>& re, const std::vector<double>& im) {
  // For g = 2 and a value of 1 + 1j the point becomes 1 - 1j.
  for (std::size_t i = 0; i < list.size(); ++i) list[i] = smithDivide(g, {re.at(i), im.at(i)});
}

}  // namespace

// The caller keeps sweepCount across the ranges of a step, and totalSweeps must not be 0, as the
// progress is divided by it. The count goes up as soon as the sweep has started, so it includes
// one that fails later.
void ImpedanceModuleImpl::measureCalibrationTrace(uint64_t stepIndex, uint64_t rangeIndex, const CalibRange& range,
                                                  bool twoTerminal, uint64_t& sweepCount, uint64_t totalSweeps,
                                                  bool validate) {
  DeviceNodes nodes(session(), device_);
  nodes.placeholders().set("vDemod", std::to_string(voltageDemod_));
  nodes.placeholders().set("cDemod", std::to_string(currentDemod_));
  // The reference follows step_, while the choice of record below follows stepIndex; the two have
  // to name the same step for the reference to fit the data.
  const ReferencePair reference = stepReference(static_cast<uint64_t>(step_));
  const double amplitude = applyCalibRange(range, reference.first);
  // Gives the instrument time with the new range and amplitude before the first point is taken.
  sleepMs(500);

  sweeper_->execute();
  const double total = static_cast<double>(totalSweeps);
  // Each sweep fills an equal share: the second of 4 sweeps starts at 0.25 and at half its own
  // progress reports 0.375.
  const double base = static_cast<double>(sweepCount) / total;
  ++sweepCount;
  double reported = 0.0;
  for (uint64_t pass = 0;; ++pass) {
    // Checked about every 100 ms, so an interruption does not wait for the sweep to end. The
    // exception leaves the record untouched.
    if (interruptRequested()) VEXAL_THROW(QVInterruptException());
    sleepMs(100);
    const double sweepProgress = sweeper_->progress();
    const double overall = sweepProgress / total + base;
    calibrationProgress_.store(overall);
    // At 100 ms a pass, this logs at the start and then about every 13 seconds.
    if (pass % 128 == 0) {
      VEXAL_LOG(debug) << (boost::format("Calibration progress %0.0f%% (%0.0f%%)") % (100.0 * overall) %
                           (100.0 * sweepProgress))
                              .str();
    }
    // Parameter and message are written only after a gain of more than one percent, not ten times
    // a second; calibrationProgress_ has the current value on every pass.
    if (overall - reported > 0.01) {
      progressParam_.set(overall);
      messageProgress_ = overall;
      updateMessage(true);
      reported = overall;
    }
    if (sweeper_->finished()) break;
  }
  // A sweep that a failure of the sweeper ended is no trace: that failure is the step's.
  if (sweeper_->isStopped()) raiseSweeperFailure();

  // Owns the sweeps: the pointers and signal references taken below lead into it, so it has to
  // live until the validation is done.
  CoreNodeTree results;
  sweeper_->readInto(results);
  CoreSweeperWave* impedance = lastSweep(results, nodes.path("/$device$/imps/0/sample"));
  CoreSweeperWave* voltage = lastSweep(results, nodes.path("/$device$/demods/$vDemod$/sample"));
  CoreSweeperWave* current = lastSweep(results, nodes.path("/$device$/demods/$cDemod$/sample"));
  // A trace that was not measured must not count as measured: the step fails.
  if (impedance == nullptr || voltage == nullptr || current == nullptr)
    VEXAL_THROW(QVException("The sweep delivered no result for range " + std::to_string(rangeIndex) + "."));
  const std::vector<double>& realz = impedance->getDoubleSignal("realz");
  const std::vector<double>& imagz = impedance->getDoubleSignal("imagz");
  const std::vector<double>& grid = impedance->getDoubleSignal("grid");
  const std::vector<uint64_t>& flags = impedance->getIntegerSignal("flags");
  const std::vector<double>& currentX = current->getDoubleSignal("x");
  const std::vector<double>& currentY = current->getDoubleSignal("y");
  const std::vector<double>& voltageX = voltage->getDoubleSignal("x");
  const std::vector<double>& voltageY = voltage->getDoubleSignal("y");

  // Throws for a range beyond the traces that prepareCompensation() made.
  CalibTrace& record = calibData_.traces.at(rangeIndex);
  record.frequency = grid;
  auto illegalStep = [this] {
    VEXAL_LOG(error) << "Illegal impedance calibration step.";
    addMessage(CalibMessageLevel::Error, "Illegal impedance calibration step.");
  };
  // An internal two-terminal sweep yields only the impedance for the two-terminal lists. Step 1 is
  // valid here but stores nothing except the frequencies, as there is no two-terminal open list to
  // fill.
  if (internalMode() && twoTerminal) {
    if (stepIndex == 0) {
      toComplex(record.short2PtData, realz, imagz, 1.0);
      record.short2TRL = reference;
    } else if (stepIndex == 2 || stepIndex == 3) {
      toComplex(record.load2PtData, realz, imagz, 1.0);
      record.load2TRC = reference;
    } else if (stepIndex != 1) {
      illegalStep();
    }
  } else {
    // The drive amplitude scaled by both amplifier gains; divided by the measured current signal
    // it gives the two-terminal impedance, so no extra sweep is needed. An inverted current input
    // flips the sign: gains of 100 and 10 with an amplitude of 0.1 give 100, or -100 when
    // inverted.
    const double gain = (currentInvert_ ? -1.0 : 1.0) * static_cast<double>(range.ampCurrentGain) *
                        static_cast<double>(range.ampVoltageGain) * amplitude;
    if (stepIndex == 0) {
      toComplex(record.shortData, realz, imagz, 1.0);
      // The short also supplies the voltage signal for the common mode, with the sign of an
      // inverted input undone.
      toComplex(record.commonModeData, voltageX, voltageY, voltageInvert_ ? -1.0 : 1.0);
      record.shortRL = record.short2TRL = reference;
      divideInto(record.short2PtData, gain, currentX, currentY);
    } else if (stepIndex == 1) {
      toComplex(record.openData, realz, imagz, 1.0);
      record.openRC = reference;
    } else if (stepIndex == 2 || stepIndex == 3) {
      // Steps 2 and 3 share the load data: within one range, the later of the two replaces the
      // earlier.
      toComplex(record.loadData, realz, imagz, 1.0);
      record.loadRC = record.load2TRC = reference;
      divideInto(record.load2PtData, gain, currentX, currentY);
    } else {
      illegalStep();
    }
  }
  if (validate) {
    // The trace is stored by now, so the check judges it but does not decide whether it is kept.
    // The applied ranges passed along are those applyCalibRange() set for this sweep.
    const TraceValidationContext context{effectiveMode_, step_, appliedCurrentRange_, appliedVoltageRange_};
    validateTrace(context, grid, realz, imagz, reference, flags, twoTerminal,
                  validation_ && !currentOnAux_ && !voltageOnAux_, messages_);
  }
}

// Returns the amplitude that is really in use: the available one, lowered until neither the
// current nor the voltage range is exceeded with this reference connected.
double ImpedanceModuleImpl::applyCalibRange(const CalibRange& range, double referenceR) {
  DeviceNodes nodes(session(), device_);
  nodes.placeholders().set("sigout", std::to_string(outputSelect_));
  nodes.placeholders().set("amplitude", std::to_string(outputDemod_));
  const char* amplitudeNode = "/$device$/sigouts/$sigout$/amplitudes/$amplitude$";
  // An internal compensation starts from a fixed 0.3; a user compensation takes the output's
  // present amplitude as its upper limit.
  const double available = internalMode() ? 0.3 : nodes.getDouble(amplitudeNode);
  const double x = referenceR;
  // The earlier candidate wins a tie; NaN from the instrument stays NaN.
  auto lowest = [](double a, double b) { return b < a ? b : a; };
  if (deviceFamily_ == kArvel) {
    const std::pair<const char*, int64_t> gains[] = {{"/$device$/dalvos/0/tamp/0/currentgain", range.ampCurrentGain},
                                                     {"/$device$/dalvos/0/tamp/0/voltagegain", range.ampVoltageGain}};
    for (const auto& [node, gain] : gains) {
      // Gain and offset are written only when they differ, because each change costs a wait of
      // half a second.
      if (nodes.getInt(node) != gain) {
        nodes.setInt(node, gain);
        sleepMs(500);
      }
    }
    const double offset = nodes.getDouble("/$device$/dalvos/0/tamp/0/offset");
    // The tolerance keeps a mere rounding difference from counting as a change.
    if (std::fabs(offset - range.ampOffset) > 1e-7) {
      nodes.setDouble("/$device$/dalvos/0/tamp/0/offset", range.ampOffset);
      VEXAL_LOG(status) << "Changed TA offset from " << offset << " to " << range.ampOffset;
      sleepMs(500);
    }
    nodes.setDouble("/$device$/sigins/0/range", range.currentInputRange);
    nodes.setDouble("/$device$/sigins/1/range", range.voltageRange);
    appliedCurrentRange_ = range.currentInputRange;
    appliedVoltageRange_ = range.voltageRange;
    if (internalMode()) {
      VEXAL_LOG(status) << "Current input range set to " << range.currentInputRange << ", voltage input range set to "
                        << range.voltageRange << ".";
    }
    // The current is taken as amplitude / (x + 50) and held to half its range. The next line does
    // the same for the voltage share x / (x + 50), which a reference of 0 skips to avoid dividing
    // by zero. With 0.3 available, x = 100, a current range of 0.01 and a voltage range of 0.3,
    // the limits are 0.75 and 0.225, so 0.225 is set.
    double amplitude = lowest(available, range.currentRange * (x + 50.0) * 0.5);
    if (x != 0.0) amplitude = lowest(amplitude, range.voltageRange * 0.5 * (x + 50.0) / x);
    nodes.setDouble(amplitudeNode, amplitude);
    return amplitude;
  }
  if (deviceFamily_ == kCimra) {
    nodes.setDouble("/$device$/currins/0/range", range.currentRange);
    nodes.setDouble("/$device$/sigins/0/range", range.voltageRange);
    appliedCurrentRange_ = range.currentInputRange;
    appliedVoltageRange_ = range.voltageRange;
    if (internalMode()) {
      VEXAL_LOG(status) << "Current input range set to " << range.currentRange << ", voltage input range set to "
                        << range.voltageRange << ".";
    }
    // The same two limits with 100 in place of 50 and 90 percent of each range. With 0.3
    // available, x = 1000, a current range of 0.0001 and a voltage range of 1, the limits are
    // 0.099 and 0.99, so 0.099 is set.
    double amplitude = lowest(available, range.currentRange * (x + 100.0) * 0.9);
    if (x != 0.0) amplitude = lowest(amplitude, range.voltageRange * 0.9 * (x + 100.0) / x);
    nodes.setDouble(amplitudeNode, amplitude);
    // Fits the output range to the amplitude, which then fills 90 percent of it: 0.099 gives a
    // range of 0.11.
    nodes.setDouble("/$device$/sigouts/$sigout$/range", amplitude / 0.9);
    return amplitude;
  }
  if (deviceFamily_ == kBralo) {
    VEXAL_LOG(warning) << "Impedance Analyzer not implemented for BRALO device family.";
  } else {
    VEXAL_LOG(error) << "Illegal device type.";
  }
  // For these families nothing was written to the instrument, so the amplitude is returned
  // unchanged.
  return available;
}

void ImpedanceModuleImpl::recordDeviceSettings() {
  settingsRecorded_ = true;
  DeviceNodes nodes(session(), device_);
  // Has to run before a compensation writes to these nodes; prepareCompensation() changes the mode
  // and the automatic input range, and a later call would record the module's own values.
  recordedImpsMode_ = nodes.getInt("/$device$/imps/0/mode");
  recordedAutoRange_ = nodes.getInt("/$device$/imps/0/auto/inputrange");
  recordedCableLength_ = nodes.getInt("/$device$/system/impedance/calib/cablelength");
  recordedInternalCalib_ = nodes.getInt("/$device$/imps/0/calib/internal/enable");
  recordedUserCalib_ = nodes.getInt("/$device$/imps/0/calib/user/enable");
  recordedVoltageInvert_ = nodes.getInt("/$device$/imps/0/voltage/invert") != 0;
  recordedCurrentInvert_ = nodes.getInt("/$device$/imps/0/current/invert") != 0;
  recordedCurrentInput_ = static_cast<int32_t>(nodes.getInt("/$device$/imps/0/current/inputselect"));
  recordedVoltageInput_ = static_cast<int32_t>(nodes.getInt("/$device$/imps/0/voltage/inputselect"));
  updateAuxFlags();
}

void ImpedanceModuleImpl::followDeviceMode() {
  // Without a successful first read of the device, polling it here would fail on every pass.
  if (device_.empty() || !deviceRead_) return;
  DeviceNodes nodes(session(), device_);
  const int64_t terminals = nodes.getInt("/$device$/imps/0/mode");
  // lastTerminalMode_ starts at -1, so the first pass with a device counts as a change too.
  if (terminals != lastTerminalMode_) {
    lastTerminalMode_ = terminals;
    // The default load follows the terminal mode until the user chooses another one.
    const double load = loadRParams_[2].value();
    // Only a load that still has the other mode's default is exchanged: in mode 0, 100000 becomes
    // 1000, while a load of 470 stays.
    if (terminals == 0 && std::fabs(load - 100000.0) <= 1e-12) loadRParams_[2].set(1000.0);
    if (terminals == 1 && std::fabs(load - 1000.0) <= 1e-12) loadRParams_[2].set(100000.0);
  }
  // Read on every pass, since the inputs can change without a change of the terminal mode.
  voltageInputSelect_ = static_cast<int32_t>(nodes.getInt("/$device$/imps/0/voltage/inputselect"));
  currentInputSelect_ = static_cast<int32_t>(nodes.getInt("/$device$/imps/0/current/inputselect"));
}

}  // namespace vexal::detail
