// The sweeper's record of each device of a sweep and of its demodulators, impedance channels and boxcars.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "modules/instrument/InstrumentDevices.h"

namespace vexal {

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

/// One device of the sweep with the sweep state of its channels.
struct SweeperDevice : InstrumentDevice {
  using InstrumentDevice::InstrumentDevice;

  std::vector<SweeperDemodState> demods;
  std::vector<SweeperImpState> imps;
  std::vector<SweeperBoxcarState> boxcars;
  std::uint64_t nextSuppressTime = 0;  // device ticks
  bool echoSeen = false;
  bool hasActiveDemod = false;
  std::uint64_t echoTimestamp = 0;
  /// Fast mode: the grid value in effect when the sweep was prepared, which the samples must show before the
  /// sweep sets its first point (`Sweep::primeFastMode`).
  double startValue = std::numeric_limits<double>::quiet_NaN();
  std::string gridPath;  // the grid node subscribed for this device, empty when none
};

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
