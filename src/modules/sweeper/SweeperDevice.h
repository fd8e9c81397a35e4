// The sweeper's record of each device of a sweep and of its demodulators, impedance channels and boxcars.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "nodeprops/devicetypes/DeviceFamily.h"

namespace vexal {

class ClientSession;

/// One demodulator as the sweep uses it.
struct SweeperDemodState {
  bool active = false;           // fast mode is on and it runs on the sweep oscillator
  bool subscribed = false;       // its sample node is subscribed to the module
  bool usedByImpedance = false;  // a subscribed impedance channel measures with it
  bool sinc = false;
  std::int64_t harmonic = 1;
  std::int64_t order = 1;
  double timeConstant = std::numeric_limits<double>::quiet_NaN();
  double rate = std::numeric_limits<double>::quiet_NaN();
  std::int64_t oscillator = 0;
  double bandwidth = std::numeric_limits<double>::quiet_NaN();
  std::uint64_t wantedSamples = 1;

  /// Back to the values read from no device; keeps `active` and `subscribed`.
  void reset();
};

/// One impedance channel as the sweep uses it.
struct SweeperImpState {
  bool enabled = false;
  bool fastCapable = false;
  bool subscribed = false;
  double rate = std::numeric_limits<double>::quiet_NaN();
  std::int64_t currentDemod = 0;  // the demodulator that measures the current
};

/// One boxcar as the sweep uses it.
struct SweeperBoxcarState {
  bool enabled = false;
  bool subscribed = false;
};

/// One device of the sweep with its clock, its limits' source and the sweep state of its channels.
struct SweeperDevice {
  explicit SweeperDevice(std::string serial_) : serial(std::move(serial_)) {}

  std::string serial;
  DeviceFamily family = DeviceFamily::ARVEL;
  bool isArvel = false;  // settings to confirm are written and echoed instead of set synchronously
  double timebase = 1.0 / 210000000.0;
  double frequencyResolution = 2.0 * 210000000.0 / 281474976710656.0;  // Hz, the frequency tolerance
  std::vector<SweeperDemodState> demods;
  std::vector<SweeperImpState> imps;
  std::vector<SweeperBoxcarState> boxcars;
  std::uint64_t nextSuppressTime = 0;  // device ticks
  bool echoSeen = false;
  bool hasActiveDemod = false;
  std::uint64_t echoTimestamp = 0;
  std::string gridPath;  // the grid node subscribed for this device, empty when none
};

/// What every device of the sweep can do together.
struct DeviceLimits {
  double minFrequency = 0.0;
  double maxFrequency = 100000000.0;
  bool negativeFrequencyAllowed = false;
  double minTimeConstant = 0.0;
};

/// The serials of a comma-separated device list (empty pieces kept, an empty text gives none);
/// throws QVAPIException naming the list when a serial is not a device id.
std::vector<std::string> parseDeviceList(const std::string& deviceText);

/// Appends a record for every serial not yet in `devices` (compared without case), in list order.
void addDevices(std::vector<SweeperDevice>& devices, const std::vector<std::string>& serials);

/// Reads every device's clock, family, frequency resolution and properties through `session`
/// and returns what all of them can do together.
DeviceLimits readDeviceLimits(ClientSession& session, std::vector<SweeperDevice>& devices);

/// What the grid node says about the sweep.
struct GridNodeFacts {
  bool frequencySweep = true;           // an oscillator frequency
  bool awgTriggerSweep = false;         // an AWG sweep trigger: the AWG runs the points
  std::uint32_t awgTriggerMask = 1024;  // the trigger-word bit that issues AWG-driven points
};

/// Whether a grid node (without device level) is an oscillator frequency: the fast sweeps.
bool isOscillatorFrequency(const std::string& gridNode);

/// The facts of a grid node without device level; throws ApiNotFoundException for `asSet` (the
/// text as the user set it) when the node holds other characters than lower-case letters,
/// digits and "/".
GridNodeFacts analyseGridNode(const std::string& gridNode, const std::string& asSet);

}  // namespace vexal
