// The AWG module's device lookup.
#include "modules/awg/AwgDeviceAccessor.h"

#include "foundation/Exceptions.h"

namespace vexal::detail {

void AwgDeviceAccessor::update(ClientSession& session, const std::string& device, int32_t sequencerType) {
  deviceId_ = device;
  sequencerType_ = sequencerType;
  // Both are cleared before the lookup, so when awgDeviceTypeOf throws, no device of the former id
  // stays behind and the empty lookup_ marks the failure for missingDeviceReason().
  device_.reset();
  lookup_.reset();
  if (device.empty()) return;
  lookup_ = awgDeviceTypeOf(device, session, sequencerType);
  // Family 0 makes no device, but lookup_ is kept all the same, since missing() reads the type
  // code from it to pick the reason.
  if (lookup_->second != 0) device_ = makeAwgDevice(device, lookup_->first, lookup_->second, session);
}

AwgDevice& AwgDeviceAccessor::get() {
  if (!device_) handleNoValue();
  return *device_;
}

// Meaningful only while device_ is empty. The family of a FENWYQC follows from the sequencer type,
// so such a lookup without a device points to that setting; a failed lookup counts as noAwg.
AwgDeviceAccessor::Missing AwgDeviceAccessor::missing() const {
  if (deviceId_.empty()) return Missing::deviceNotSet;
  if (!lookup_ || lookup_->first != DeviceTypeCode::FENWYQC) return Missing::noAwg;
  return Missing::sequencerTypeNotSet;
}

void AwgDeviceAccessor::handleNoValue() const {
  switch (missing()) {
  case Missing::deviceNotSet: VEXAL_THROW(QVAPIException("The device node must be set."));
  case Missing::noAwg: VEXAL_THROW(QVException("Bad access in AwgDeviceAccessor."));
  case Missing::sequencerTypeNotSet: VEXAL_THROW(QVAPIException("The sequencertype node must be set."));
  }
  // Reached only by a value outside the enumerators; it keeps the function from returning, as
  // [[noreturn]] demands.
  VEXAL_THROW(QVException("Bad access in AwgDeviceAccessor."));
}

std::string AwgDeviceAccessor::missingDeviceReason() const {
  switch (missing()) {
  case Missing::deviceNotSet: return "The device node must be set.";
  case Missing::sequencerTypeNotSet: return "The sequencertype node must be set.";
  case Missing::noAwg: break;
  }
  // The lookup failed (the setting of the device said why), or it found a type without AWG cores.
  const std::string advice = ": set device to an instrument with an AWG.";
  if (!lookup_) return "The type of device " + deviceId_ + " could not be read" + advice;
  const DeviceTypeCode code = lookup_->first;
  if (code == DeviceTypeCode::none || code == DeviceTypeCode::unknown)
    return "Device " + deviceId_ + " is of a type without AWG" + advice;
  return "Device " + deviceId_ + " is of type " + deviceTypeCodeToString(code) + ", which has no AWG" + advice;
}

}  // namespace vexal::detail
