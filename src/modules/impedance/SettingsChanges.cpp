// What the impedance module does when the user changes the compensation mode, a reference load, the
// sweep or its precision.
#include <boost/format.hpp>

#include "foundation/utilities/NumberFormat.h"
#include "modules/impedance/ImpedanceModule.h"

namespace vexal::detail {
namespace {

// A change to the settings decides here which measured steps still count, and it does so through
// the status bits alone. A new load drops one bit; a new mode or sweep drops them all, so the next
// step counts as the first and rebuilds the traces.
constexpr double kStrayCapacitance = 6.57e-15;
constexpr int64_t kMaxSampleCount = 1500;

}  // namespace

// Changing load 2 turns a status of 7 into 3, and step 2 must be measured again before a transfer
// that expects 7.
void ImpedanceModuleImpl::onLoadChanged(std::size_t load) { statusBits_ &= ~(int64_t{1} << load); }

void ImpedanceModuleImpl::onModeChanged() {
  const int64_t mode = modeParam_.value();
  const ImpedanceCalibMode_enum widened = effectiveCalibMode(mode, openStepParam_.value() != 0);
  const bool high = highImpedanceLoadParam_.value() != 0;
  const bool previousHigh = highImpedanceLoad_;
  highImpedanceLoad_ = high;
  const ImpedanceCalibMode_enum previous = effectiveMode_;
  // Nothing is reset when the chosen mode equals the effective one, needs no widening and the high
  // impedance setting is unchanged; the measured steps then survive.
  const bool effective =
      static_cast<int64_t>(modeValue(previous)) != mode || high != previousHigh || modeValue(widened) != mode;
  if (!effective) return;
  effectiveMode_ = widened;
  clearMessages();
  statusBits_ = 0;
  expectedStatusParam_.set(expectedStatusBits(widened, high));
  stepParam_.set(nextStep());
  const bool wasInternal = previous == ImpedanceCalibMode_enum::INTERNAL;
  const bool isInternal = widened == ImpedanceCalibMode_enum::INTERNAL;
  // Capacitances are rewritten only on entering or leaving the internal mode, so a switch between
  // two user modes keeps the values the user entered.
  if (wasInternal && !isInternal) {
    for (DoubleParam& capacitance : loadCParams_) capacitance.set(0.0);
  } else if (!wasInternal && isInternal) {
    loadCParams_[0].set(0.0);
    for (std::size_t n = 1; n < loadCParams_.size(); ++n) loadCParams_[n].set(kStrayCapacitance);
  }
}

void ImpedanceModuleImpl::onPrecisionChanged() { precision_ = static_cast<int32_t>(precisionParam_.value()); }

void ImpedanceModuleImpl::onSweepSettingsChanged() {
  if (statusBits_ != 0) {
    clearMessages();
    addStatusMessage(messages_, CalibMessageLevel::Info,
                     "Calibration data were invalidated due to change in calibration settings.");
    statusBits_ = 0;
  }
  // This only informs; prepareCompensation() lowers the stop frequency when the compensation
  // starts.
  if (freqStop_ > maxFrequency_) {
    const SiPrefix scale = siPrefixScale(maxFrequency_, "Hz");
    addStatusMessage(messages_, CalibMessageLevel::Info,
                     (boost::format("Please choose a stop frequency below %0.0f %sHz.") %
                      (maxFrequency_ * scale.factor) % scale.prefix)
                         .str());
  }
  if (freqSampleCount_ > kMaxSampleCount) {
    // Member and parameter are both lowered, so 2000 points become 1500 in what is measured and in
    // what the user sees. The message spells the number out and must change with the constant.
    freqSampleCount_ = kMaxSampleCount;
    freqSampleCountParam_.set(kMaxSampleCount);
    addStatusMessage(messages_, CalibMessageLevel::Info, "Maximum 1500 points are allowed for the user compensation.");
  }
}

}  // namespace vexal::detail
