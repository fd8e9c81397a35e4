// Per-device-type constants of the PID advisor's loop model and the PLL gain quantisers.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vexal::pid {

/// What the model makes of an instrument's PID input selection.
enum class PidInputSignalType_enum : std::int64_t { demodulator = 0, filteredInput = 1, fastInput = 10 };

/// What the model makes of an instrument's PID output selection.
enum class PidOutputSignalType_enum : std::int64_t {
  amplitude = 0,
  oscillatorFrequency = 1,
  demodulatorPhase = 2,
  filteredOutput = 3,
  offset = 4,
};

/// Timing and signal-type description of one instrument type: delays, filter corners, the highest
/// PID rate and frequency, the phase sign of the device-under-test models, and which PID input and
/// output indices the type supports as which signal types. The defaults are the values before any
/// device type is known.
struct DeviceParams {
  double filteredInputDelay = 1e-6;
  double inputFilterFrequency = 100000;
  double filteredOutputDelay = 1.1e-6;
  double outputFilterFrequency = 7000000;
  double inputDelay = 2e-7;
  double fastInputDelay = 2e-8;
  double demodulatorDelay = 1.2e-6;
  double outputDelay = 4.6e-7;
  double oscillatorDelay = 1e-7;
  double derivativeBandwidth = 14000000;
  /// The highest PID sampling rate, samples per second.
  double pidRate = 14062500;
  double maxFrequency = 600000000;
  bool negativePhase = true;
  std::string deviceType;
  std::map<std::int64_t, PidInputSignalType_enum> inputTypes;
  std::map<std::int64_t, PidOutputSignalType_enum> outputTypes;

  /// Takes the constants of a device type. An unknown type logs an error and throws
  /// QVAPIException "Unknown device type." with both maps left empty.
  void setDeviceType(const std::string& type);
};

/// The device type text under which an instrument of the ARVEL family models its PLL.
inline constexpr const char* kArvelPllType = "ARVELPLL";

/// Rounding of gains to the coefficient steps of the ARVEL PLL; each replaces the value it is given.
void quantizePllP(double& value);
void quantizePllI(double& value);
void quantizePllD(double& value);

}  // namespace vexal::pid
