// The devices a module measures with: device lists, each device's clock and family, and their common limits.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "nodeprops/devicetypes/DeviceFamily.h"

namespace vexal {

class ClientSession;

/// One device a module works with, as its clock and family make it: modules keep a record of their
/// own that derives from it and adds their per-channel state.
struct InstrumentDevice {
  explicit InstrumentDevice(std::string serial_) : serial(std::move(serial_)) {}

  std::string serial;
  DeviceFamily family = DeviceFamily::ARVEL;
  bool isArvel = false;  // settings to confirm are written and echoed instead of set synchronously
  double timebase = 1.0 / 210000000.0;
  double frequencyResolution = 2.0 * 210000000.0 / 281474976710656.0;  // Hz, the frequency tolerance
};

/// What every device of a list can do together.
struct DeviceLimits {
  double minFrequency = 0.0;
  double maxFrequency = 100000000.0;
  bool negativeFrequencyAllowed = false;
  double minTimeConstant = 0.0;
};

/// The serials of a comma-separated device list (empty pieces kept, an empty text gives none);
/// throws QVAPIException naming the list when a serial is not a device id.
std::vector<std::string> parseDeviceList(const std::string& deviceText);

/// Whether a device of that serial (compared without case) is in the list.
bool hasDevice(const std::vector<std::string>& serials, const std::string& serial);

/// Appends a record for every serial not yet in `devices` (compared without case), in list order.
template <class Device>
void addDevices(std::vector<Device>& devices, const std::vector<std::string>& serials) {
  for (const std::string& serial : serials) {
    std::vector<std::string> known;
    for (const Device& device : devices) known.push_back(device.serial);
    if (!hasDevice(known, serial)) devices.emplace_back(serial);
  }
}

/// Reads the device's clock, family, frequency resolution and properties through `session` into
/// `device`, and returns what it can do.
DeviceLimits readDevice(ClientSession& session, InstrumentDevice& device);

/// What both can do: the narrower frequency range, the longer minimal time constant, negative
/// frequencies only when both allow them.
DeviceLimits commonLimits(const DeviceLimits& a, const DeviceLimits& b);

/// Reads every device (`readDevice`) and returns what all of them can do together; without devices,
/// the defaults with negative frequencies allowed.
template <class Device>
DeviceLimits readDeviceLimits(ClientSession& session, std::vector<Device>& devices) {
  DeviceLimits limits;
  limits.negativeFrequencyAllowed = true;
  for (std::size_t k = 0; k < devices.size(); ++k) {
    const DeviceLimits own = readDevice(session, devices[k]);
    limits = k == 0 ? own : commonLimits(limits, own);
  }
  return limits;
}

}  // namespace vexal
