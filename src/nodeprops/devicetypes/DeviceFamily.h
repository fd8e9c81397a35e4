// Instrument families as bit values, with their conversions from device type texts and to family names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexal {

/// The family of an instrument, one bit per family.
enum class DeviceFamily : std::uint32_t {
  none = 0,
  ARVEL = 1,
  BRALO = 2,
  CIMRA = 4,
  DORVIK = 8,
  FENWY = 16,
  ESMOR = 32,
  HWMOCK = 64,
  FENWYACC = 128,
  unknown = 256,
};

/// The family of a device type text such as "BRALO42"; texts of no known family give unknown.
DeviceFamily deviceFamilyFromString(const std::string& deviceType);

/// The family's name; none gives the empty text, values of no family "unknown".
std::string deviceFamilyToString(DeviceFamily family);

/// Whether a device type text begins with the family's name, letter case ignored ("arvel600" does
/// with ARVEL). Unlike `deviceFamilyFromString` no other text stands for a family.
bool beginsWithFamilyName(std::string_view deviceType, DeviceFamily family);

}  // namespace vexal
