// What the impedance module sets up per instrument family when its device changes: the default sweep,
// the references of the internal compensation and the three calibration range lists.
#include <string>

#include "foundation/logging/Logging.h"
#include "foundation/utilities/TextUtil.h"
#include "impedance/CalibRangeLists.h"
#include "modules/impedance/DeviceNodes.h"
#include "modules/impedance/ImpedanceModule.h"
#include "session/DeviceFeatures.h"

namespace vexal::detail {
namespace {

constexpr auto kArvel = static_cast<int32_t>(DeviceFamily::ARVEL);
constexpr auto kBralo = static_cast<int32_t>(DeviceFamily::BRALO);
constexpr auto kCimra = static_cast<int32_t>(DeviceFamily::CIMRA);

constexpr const char* kBraloRefused = "Impedance Analyzer not implemented for BRALO device family";

}  // namespace

void ImpedanceModuleImpl::onDeviceChanged() {
  statusBits_ = 0;
  deviceRead_ = false;
  if (!device_.empty()) {
    deviceFamily_ = static_cast<int32_t>(getDeviceFamily(session(), device_));
    if (deviceFamily_ == kCimra) {
      const std::vector<uint8_t> revision =
          DeviceNodes(session(), device_).getBytes("/$device$/system/boardrevisions/0");
      boardRevision_.assign(revision.begin(), revision.end());
    }
  }
  setupCalibrationRanges();
  setupFrequencyRange();
  deviceRead_ = !device_.empty();
}

void ImpedanceModuleImpl::setupCalibrationRanges() {
  if (deviceFamily_ == kBralo) {
    VEXAL_LOG(warning) << kBraloRefused;
    return;
  }
  if (deviceFamily_ != kArvel && deviceFamily_ != kCimra) {
    VEXAL_LOG(error) << "Illegal device type";
    return;
  }
  internalOpenReference_.clear();
  // The sweep of a new compensation; the parameters are set by the frequency range below, the point
  // count here, so that what a reader sees is what the next compensation uses.
  freqSampleCount_ = 201;
  freqSampleCountParam_.setSilent(freqSampleCount_);
  if (deviceFamily_ == kArvel) {
    freqStart_ = 1000.0;
    freqStop_ = 1e8;
    internalOpenCapacitance_ = 2e-14;
    strayCapacitance_ = 6.57e-15;
    internalOpenResistance_ = 5e10;
    voltageInputSelect_ = 1;
    currentInputSelect_ = 0;
    internalRanges_ = calibRangeList(CalibRangeList::ArvelInternal);
    standardRanges_ = calibRangeList(CalibRangeList::ArvelStandard);
    highImpedanceRanges_.clear();
    return;
  }
  freqStart_ = 80.0;
  freqStop_ = 1e7;
  // The internal open reference of the board revision. Its measured impedances (201 points) are not
  // available to this library, so the reference stays empty. The internal compensation never measures
  // the open itself: its open data go to the instrument unmeasured, which the transfer reports.
  if (startsWithIgnoringCase(boardRevision_, "1.3")) {
    internalOpenCapacitance_ = 3.09e-13;
  } else if (startsWithIgnoringCase(boardRevision_, "1.4")) {
    internalOpenCapacitance_ = 3.33e-13;
  } else if (startsWithIgnoringCase(boardRevision_, "1.5")) {
    VEXAL_LOG(warning) << "Found hardware version 1.5. This should not happen. Please report.";
  } else {
    internalOpenCapacitance_ = 3.33e-13;
  }
  strayCapacitance_ = 6.57e-15;
  internalOpenResistance_ = 1e14;
  voltageInputSelect_ = 0;
  currentInputSelect_ = 0;
  internalRanges_ = calibRangeList(CalibRangeList::CimraInternal);
  standardRanges_ = calibRangeList(CalibRangeList::CimraStandard);
  highImpedanceRanges_ = calibRangeList(CalibRangeList::CimraHighImpedance);
}

void ImpedanceModuleImpl::setupFrequencyRange() {
  // Without a device there is no node to read: the last maximum stands.
  if (!device_.empty())
    maxFrequency_ = DeviceNodes(session(), device_).getDouble("/$device$/system/properties/maxfreq");
  double start = 1000.0;
  double stop = 1e8;
  if (deviceFamily_ == kCimra) {
    start = 80.0;
    stop = maxFrequency_ <= 1e7 ? maxFrequency_ : 1e7;
  } else if (deviceFamily_ == kBralo) {
    VEXAL_LOG(warning) << kBraloRefused;
  } else if (deviceFamily_ != kArvel) {
    VEXAL_LOG(error) << "Illegal device type";
  }
  freqStartParam_.set(start);
  freqStopParam_.set(stop);
  expectedStatusParam_.set(expectedStatusBits(effectiveMode_, highImpedanceLoad_));
}

}  // namespace vexal::detail
