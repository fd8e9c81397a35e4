// The choice of the synchronisation strategy by the family of the devices.
#include <exception>

#include "multidevicesync/MultiDeviceSyncStrategies.h"
#include "multidevicesync/SyncNodes.h"
#include "nodeprops/devicetypes/DeviceFamily.h"

namespace vexal::detail {

// The strategy keeps the module as a plain pointer, so the module must outlive it. Values outside
// the four families give null, which the caller has to test for.
std::shared_ptr<MultiDeviceSyncStrategyBase> makeSyncStrategy(int32_t family, MultiDeviceSyncServices* module) {
  switch (static_cast<DeviceFamily>(family)) {
  case DeviceFamily::ARVEL: return std::make_shared<MultiDeviceSyncStrategyARVEL>(module);
  case DeviceFamily::BRALO: return std::make_shared<MultiDeviceSyncStrategyBRALO>(module);
  case DeviceFamily::CIMRA: return std::make_shared<MultiDeviceSyncStrategyCIMRA>(module);
  case DeviceFamily::DORVIK: return std::make_shared<MultiDeviceSyncStrategyDORVIK>(module);
  default: return nullptr;
  }
}

std::shared_ptr<MultiDeviceSyncStrategyBase> selectSyncStrategy(MultiDeviceSyncServices& module) {
  if (module.deviceCount() < 2) {
    module.setMessage("Error: Too few devices detected!");
    return nullptr;
  }
  // Emptied first because the families are appended; a second selection would otherwise leave old
  // entries at the front and shift the indexes.
  module.deviceFamilies.clear();
  int32_t reference = 0;
  for (size_t i = 0; i < module.deviceCount(); ++i) {
    int32_t family = 0;
    try {
      family = module.readDeviceFamily(module.deviceId(i));
    } catch (const std::exception&) {
      module.setMessage("Error: Could not connect all devices.");
      return nullptr;
    }
    module.deviceFamilies.push_back(family);
    // Zero marks that no reference has been taken yet. After that, each device is compared with
    // the reference, so families 2, 2, 3 stop at the third device.
    if (reference == 0) {
      reference = family;
    } else if (family != reference) {
      module.setMessage("Error: Devices are of incompatible types!");
      return nullptr;
    }
  }
  // Family and time base are stored before the strategy is made, so both are in place when its
  // first step runs. Only the first device's time base is read, and it serves for all devices.
  module.family = reference;
  module.timebase = module.readDouble(module.devicePath(0, nodes::kTimebase));
  std::shared_ptr<MultiDeviceSyncStrategyBase> strategy = makeSyncStrategy(module.family, &module);
  if (!strategy)
    module.setMessage("Error: Unkown device family " + deviceFamilyToString(static_cast<DeviceFamily>(module.family)));
  return strategy;
}

}  // namespace vexal::detail
