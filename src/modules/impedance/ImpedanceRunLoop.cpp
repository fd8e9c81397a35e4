// The impedance module's run loop: idle, a requested job, the job done or failed; and the preparation of
// the instrument and the calibration data at the first step of a compensation.
#include <array>
#include <chrono>
#include <exception>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "modules/framework/ConnectionLoss.h"
#include "modules/impedance/DeviceNodes.h"
#include "modules/impedance/ImpedanceModule.h"
#include "modules/sweeper/SweeperModule.h"

namespace vexal::detail {
namespace {

// Each pass of the thread first carries out the job that the state names and then settles its
// outcome. A flag the user sets is therefore noticed at the end of one pass, worked on in the
// next, and cleared at the end of that one. The status bits link the jobs: a finished step sets
// its bit, no bits at all make the next step prepare the instrument and the traces anew, and a
// transfer starts only when the bits equal the expected ones.
constexpr auto kIdleSleep = std::chrono::milliseconds(10);

// Compared with deviceFamily_, as DeviceFamily::ARVEL is in TraceMeasurement.cpp, so both must
// stay the same number.
constexpr int32_t kArvelFamily = 1;

}  // namespace

void ImpedanceModuleImpl::step() {
  followDeviceMode();
  // The jobs address nodes below the device's name, so nothing can run without one. The rest keeps
  // a thread with no work from spinning.
  if (finished() || device_.empty()) {
    rest(kIdleSleep);
    return;
  }
  workPhase();
  endPhase();
}

void ImpedanceModuleImpl::workPhase() {
  // A job that fails with an exception is reported and ends like a refused one, so that it is never
  // taken up again by the next pass.
  auto report = [this](const std::exception& failure) {
    // Called inside the catch block: a lost connection leaves the step instead of being reported.
    rethrowConnectionLoss();
    VEXAL_LOG(error) << "Impedance module: " << failure.what();
    addMessage(CalibMessageLevel::Error, failure.what());
  };
  // The Done states and Failed have no work here; endPhase() handles them later in the same pass.
  switch (state_) {
  case State::InternalStepRequested:
  case State::UserStepRequested: try { runCompensationJob();
    } catch (const std::exception& failure) {
      report(failure);
      state_ = State::Failed;
    }
    break;
  case State::TransferRequested: state_ = transferToDevice() ? State::TransferDone : State::Failed; break;
  case State::SaveRequested: try { saveUserCompensation();
    } catch (const std::exception& failure) {
      report(failure);
    }
    // A failed save ends in SaveDone too. Failed would reset only the calibrate and transfer
    // flags, so the save flag would stay at 1 and start the same save again. Loading follows the
    // same rule.
    state_ = State::SaveDone;
    break;
  case State::LoadRequested: try { loadUserCompensation();
    } catch (const std::exception& failure) {
      report(failure);
    }
    state_ = State::LoadDone;
    break;
  case State::Idle: rest(kIdleSleep); break;
  default: break;
  }
}

void ImpedanceModuleImpl::endPhase() {
  // The flags of the jobs that ended go back to 0 after the message and the
  // status: whoever waits for a flag reads what its job left.
  std::array<IntParam*, 2> ended{};
  // One request is taken per idle pass, in the order calibrate, transfer, save, load. A flag that
  // loses keeps its 1 and is looked at again when the loop is next idle.
  switch (state_) {
  case State::Idle:
    if (calibrateParam_.value() == 1) {
      clearMessages();
      // Loads that are refused lead to Failed without touching the instrument; the next pass then
      // clears the flag.
      if (checkLoads(loads_, effectiveMode_, highImpedanceLoad_, currentOnAux_, messages_)) {
        progressParam_.set(calibrationProgress_.load());
        state_ = modeParam_.value() == modeValue(ImpedanceCalibMode_enum::INTERNAL) ? State::InternalStepRequested
                                                                                    : State::UserStepRequested;
      } else {
        state_ = State::Failed;
      }
    } else if (toDeviceParam_.value() == 1) {
      VEXAL_LOG(status) << "Status " << statusBits_ << ", expected " << expectedStatusParam_.value();
      // The comparison is for equality, not for a subset: with 7 expected, a status of 3 (steps 0
      // and 1) is refused, and so is 15.
      state_ = statusBits_ == expectedStatusParam_.value() ? State::TransferRequested : State::Failed;
    } else if (saveParam_.value() == 1) {
      state_ = State::SaveRequested;
    } else if (loadParam_.value() == 1) {
      state_ = State::LoadRequested;
    }
    break;
  case State::InternalStepDone:
  case State::UserStepDone:
    progressParam_.set(calibrationProgress_.load());
    messageProgress_ = calibrationProgress_.load();
    ended = {&calibrateParam_};
    state_ = State::Idle;
    // Step 2 adds 4, so a status of 3 becomes 7. Only a step that succeeded gets here; a failed
    // one leaves its bit cleared by runCompensationJob().
    statusBits_ |= int64_t{1} << step_;
    stepParam_.set(nextStep());
    break;
  case State::TransferDone:
    ended = {&toDeviceParam_};
    state_ = State::Idle;
    break;
  case State::SaveDone:
    ended = {&saveParam_};
    state_ = State::Idle;
    break;
  case State::LoadDone:
    ended = {&loadParam_};
    state_ = State::Idle;
    break;
  case State::Failed:
    // The step may have failed while its sweep was still running, for instance on an interruption,
    // so the sweeper is told to end before another request is taken.
    sweeper_->finish();
    // Both flags are dropped: a transfer requested while the failed compensation step ran has to
    // be requested again.
    ended = {&calibrateParam_, &toDeviceParam_};
    state_ = State::Idle;
    break;
  default: break;
  }
  updateMessage(false);
  statusParam_.set(statusBits_);
  // The array starts out as null pointers, so a pass in which no job ended writes no flag.
  for (IntParam* flag : ended)
    if (flag) flag->set(0);
}

void ImpedanceModuleImpl::runCompensationJob() {
  const bool internal = state_ == State::InternalStepRequested;
  // The step's bit goes before the measurement, so a repetition that fails does not leave the old
  // result counted. If it was the only bit, the compensation starts over: repeating step 0 with
  // status 1 gives 0 and prepares again, while with status 3 it gives 2 and keeps the other
  // traces.
  statusBits_ &= ~(int64_t{1} << step_);
  const bool first = statusBits_ == 0;
  // Must come before the placeholders are set, because it reads outputSelect_ and outputDemod_
  // from the instrument.
  if (first) prepareCompensation();

  DeviceNodes nodes(session(), device_);
  nodes.placeholders().set("sigout", std::to_string(outputSelect_));
  nodes.placeholders().set("amplitude", std::to_string(outputDemod_));
  nodes.setInt("/$device$/sigouts/$sigout$/enables/$amplitude$", 1);
  if (first) {
    // Read at the first step only, before the ranges change them; later steps restore these same
    // values.
    savedAmplitude_ = nodes.getDouble("/$device$/sigouts/$sigout$/amplitudes/$amplitude$");
    savedRange_ = nodes.getDouble("/$device$/sigouts/$sigout$/range");
  }
  if (internal) {
    nodes.setInt("/$device$/imps/0/calib/internal/enable", 0);
    nodes.setInt("/$device$/imps/0/calib/user/enable", 0);
  } else {
    // A user step is measured with the internal calibration on, unless voltage or current comes
    // through an auxiliary input; then the node is left as it is. The user calibration is off in
    // both kinds of step.
    if (!voltageOnAux_ && !currentOnAux_) nodes.setInt("/$device$/imps/0/calib/internal/enable", 1);
    nodes.setInt("/$device$/imps/0/calib/user/enable", 0);
  }
  const bool succeeded = runCalibrationStep(static_cast<uint64_t>(step_));
  if (succeeded) {
    state_ = internal ? State::InternalStepDone : State::UserStepDone;
  } else {
    state_ = State::Failed;
  }
  // The steps change the output range and amplitude per range; the values of the compensation's start
  // come back after every step.
  if (savedAmplitude_ != 0.0) {
    nodes.setDouble("/$device$/sigouts/$sigout$/range", savedRange_);
    nodes.setDouble("/$device$/sigouts/$sigout$/amplitudes/$amplitude$", savedAmplitude_);
  }
}

void ImpedanceModuleImpl::prepareCompensation() {
  // The traces are made with this many points before anything is measured.
  if (freqSampleCount_ < 1) VEXAL_THROW(QVException("A compensation needs at least one frequency point."));
  DeviceNodes nodes(session(), device_);
  voltageDemod_ = nodes.getInt("/$device$/imps/0/voltage/demodselect");
  currentDemod_ = nodes.getInt("/$device$/imps/0/current/demodselect");
  outputDemod_ = nodes.getInt("/$device$/imps/0/output/demod");
  outputSelect_ = nodes.getInt("/$device$/imps/0/output/select");
  std::vector<double> delays;
  // For the family left out, the delays stored with the calibration data stay empty.
  if (deviceFamily_ != kArvelFamily) {
    delays.push_back(nodes.getDouble("/$device$/system/compdelay/delays/0"));
    delays.push_back(nodes.getDouble("/$device$/system/compdelay/delays/1"));
  }
  nodes.setInt("/$device$/imps/0/enable", 1);
  if (nodes.getInt("/$device$/system/impedance/filter") == 0) nodes.setInt("/$device$/system/impedance/application", 0);
  freqStop_ = std::min(freqStop_, maxFrequency_);
  // Keeps the start 10 Hz below the limit even if both ends were above it: with a limit of
  // 5000000, start and stop of 6000000 become 4999990 and 5000000.
  freqStart_ = std::min(freqStart_, maxFrequency_ - 10.0);
  voltageInvert_ = nodes.getInt("/$device$/imps/0/voltage/invert") != 0;
  currentInvert_ = nodes.getInt("/$device$/imps/0/current/invert") != 0;

  // Drops the traces of an earlier compensation, which is why this may run only while no status
  // bit is set.
  calibData_ = CalibTraces();
  calibData_.device = device_;
  calibData_.compDelay = delays;
  calibData_.setDefaultFreqLimits();
  std::size_t traces = 0;
  if (state_ == State::InternalStepRequested) {
    nodes.setInt("/$device$/imps/0/mode", 0);
    nodes.setInt("/$device$/imps/0/auto/inputrange", 0);
    nodes.setInt("/$device$/imps/0/auto/bw", 0);
    calibData_.mode = ImpedanceCalibMode_enum::INTERNAL;
    traces = internalRanges_.size();
  } else {
    updateAuxFlags();
    nodes.setInt("/$device$/imps/0/auto/inputrange", 1);
    nodes.setInt("/$device$/imps/0/auto/bw", 0);
    calibData_.mode = effectiveMode_;
    // Modes SO and LLL and a current on the auxiliary input use a single trace, whatever the load
    // setting. Otherwise there is one trace per range of the high impedance or the standard table.
    if (highImpedanceLoad_ && effectiveMode_ != ImpedanceCalibMode_enum::SO &&
        effectiveMode_ != ImpedanceCalibMode_enum::LLL && !internalMode() && !currentOnAux_) {
      traces = highImpedanceRanges_.size();
    } else if (effectiveMode_ == ImpedanceCalibMode_enum::LLL || effectiveMode_ == ImpedanceCalibMode_enum::SO ||
               currentOnAux_) {
      traces = 1;
    } else {
      traces = standardRanges_.size();
    }
  }
  for (std::size_t i = 0; i < traces; ++i) {
    // The number of points fixed here decides how many values toComplex() and divideInto() later
    // take from each sweep. Every trace also starts with the references of steps 0 to 2, and a
    // measured step overwrites its own.
    CalibTrace& trace = calibData_.traces.emplace_back("", static_cast<std::size_t>(freqSampleCount_));
    trace.shortRL = trace.short2TRL = stepReference(0);
    trace.openRC = trace.open2TRC = stepReference(1);
    trace.loadRC = trace.load2TRC = stepReference(2);
  }
}

}  // namespace vexal::detail
