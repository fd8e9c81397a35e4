#include "awg/device/AWGCompilerConfig.h"

namespace vexal::awg {

std::string AWGCompilerConfig::channelGroupingName() const {
  if (deviceType != DeviceType::DORVIK)
    return {};
  switch (coreCount) {
  case 1: return "4x2";
  case 2: return "2x4";
  case 4: return "1x8";
  default: return {};
  }
}

} // namespace vexal::awg
