#include "awg/device/AWGCompilerConfig.h"

namespace vexal::awg {

AWGCompilerConfig AWGCompilerConfig::forDevice(DeviceType type) {
  AWGCompilerConfig config;
  config.deviceType = type;
  config.useDeviceDefaults();
  return config;
}

void AWGCompilerConfig::useDeviceDefaults() {
  // Two channels per core on every family but the quantum analyzer's; the
  // auxiliary outputs belong to the BRALO family; only DORVIK loads waveforms
  // on the program's request.
  switch (deviceType) {
  case DeviceType::BRALOLI:
  case DeviceType::BRALOQA:
    channelsPerCore = 2;
    auxChannelsPerCore = 4;
    explicitLoad = false;
    break;
  case DeviceType::DORVIK:
    channelsPerCore = 2;
    auxChannelsPerCore = 0;
    explicitLoad = true;
    break;
  case DeviceType::FENWYQA:
    channelsPerCore = 1;
    auxChannelsPerCore = 0;
    explicitLoad = false;
    break;
  case DeviceType::FENWYSG:
    channelsPerCore = 2;
    auxChannelsPerCore = 0;
    explicitLoad = false;
    break;
  }
}

std::string AWGCompilerConfig::channelGroupingName() const {
  if (deviceType != DeviceType::DORVIK) return {};
  switch (coreCount) {
  case 1: return "4x2";
  case 2: return "2x4";
  case 4: return "1x8";
  default: return {};
  }
}

}  // namespace vexal::awg
