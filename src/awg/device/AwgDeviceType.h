// The AWG core families a sequencer program can be compiled for.
#pragma once

#include <cstdint>
#include <string>

namespace vexal::awg {

/// Sequencer target type; single bits, so that a set of types is a mask.
enum class DeviceType : uint32_t {
  BRALOLI = 1,
  DORVIK = 2,
  BRALOQA = 4,
  FENWYQA = 8,
  FENWYSG = 16,
};

/// "BRALOLI", "DORVIK", ... for a device type value; empty for any other value.
std::string awgDeviceTypeName(int deviceType);

/// Whether the type's cores belong to the Istrov generation (DORVIK, FENWYQA, FENWYSG).
bool isIstrovGeneration(DeviceType type);

}  // namespace vexal::awg
