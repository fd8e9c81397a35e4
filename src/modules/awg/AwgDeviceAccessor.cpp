// The AWG module's device lookup.
#include "modules/awg/AwgDeviceAccessor.h"

#include "foundation/Exceptions.h"

namespace vexal::detail {

void AwgDeviceAccessor::update(ClientSession& session, const std::string& device, int32_t sequencerType) {
  deviceId_ = device;
  sequencerType_ = sequencerType;
  device_.reset();
  lookup_.reset();
  if (device.empty()) return;
  lookup_ = awgDeviceTypeOf(device, session, sequencerType);
  if (lookup_->second != 0) device_ = makeAwgDevice(device, lookup_->first, lookup_->second, session);
}

AwgDevice& AwgDeviceAccessor::get() {
  if (!device_) handleNoValue();
  return *device_;
}

void AwgDeviceAccessor::handleNoValue() const {
  if (deviceId_.empty()) VEXAL_THROW(QVAPIException("The device node must be set."));
  if (!lookup_ || lookup_->first != DeviceTypeCode::FENWYQC)
    VEXAL_THROW(QVException("Bad access in AwgDeviceAccessor."));
  VEXAL_THROW(QVAPIException("The sequencertype node must be set."));
}

}  // namespace vexal::detail
