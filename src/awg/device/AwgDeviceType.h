// The AWG core families a sequencer program can be compiled for.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexal::awg {

/// Sequencer target type; single bits, so that a set of types is a mask.
enum class DeviceType : uint32_t {
  BRALOLI = 1,
  DORVIK = 2,
  BRALOQA = 4,
  FENWYQA = 8,
  FENWYSG = 16,
};

/// Every device type, in the order of the device table.
std::span<const DeviceType> awgDeviceTypes();

/// The name of a device type in the device table ("BRALOLI", "DORVIK", ...); empty for a value
/// that is no device type.
std::string awgDeviceTypeName(DeviceType type);

/// The device type of a name in the device table; none for any other text.
std::optional<DeviceType> awgDeviceTypeFromName(std::string_view name);

/// Whether the type's cores belong to the Istrov generation (DORVIK, FENWYQA, FENWYSG).
bool isIstrovGeneration(DeviceType type);

}  // namespace vexal::awg
