// The AWG device that matches the AWG module's device and sequencer type.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "modules/awg/AwgDevice.h"

namespace vexal::detail {

/// Keeps the `AwgDevice` of the module's device and sequencer type, made anew at every change.
class AwgDeviceAccessor {
 public:
  /// Drops the current device and, for a device id, looks up its family and makes its device.
  void update(ClientSession& session, const std::string& device, int32_t sequencerType);
  /// The device; without one, the reason there is none as an exception.
  AwgDevice& get();
  bool hasDevice() const { return device_ != nullptr; }
  /// Without a device, why there is none, in words that tell the user what to change.
  std::string missingDeviceReason() const;

 private:
  /// Why there is no device.
  enum class Missing { deviceNotSet, noAwg, sequencerTypeNotSet };
  Missing missing() const;
  [[noreturn]] void handleNoValue() const;

  std::string deviceId_;
  int32_t sequencerType_ = 0;
  std::optional<std::pair<DeviceTypeCode, int32_t>> lookup_;
  std::unique_ptr<AwgDevice> device_;
};

}  // namespace vexal::detail
