// The settings of a sweep: the values behind the sweeper module's parameters.
#pragma once

#include <cstdint>
#include <string>

namespace vexal {

/// The current value of every sweeper setting, as its parameter last stored it (the module's
/// parameters bind to these members). The defaults are the parameters' defaults.
struct SweeperSettings {
  std::string device;
  std::string gridNode = "oscs/0/freq";  // without a device level
  double start = 1000.0;
  double stop = 1000000.0;
  std::uint64_t loopCount = 1;
  bool endless = false;
  std::uint64_t sampleCount = 100;
  double settlingTime = 0.0;
  double settlingTc = 5.0;
  double settlingInaccuracy = 0.01;
  bool xMapping = false;  // logarithmic grid
  bool phaseUnwrap = false;
  std::uint64_t scan = 0;
  std::int64_t order = 0;
  double bandwidth = 100.0;
  double maxBandwidth = 1250000.0;
  bool bandwidthOverlap = false;
  double omegaSuppression = 60.0;
  double averagingTc = 5.0;
  std::uint64_t averagingSample = 1;
  double averagingTime = 0.001;
  std::int32_t bandwidthControl = 2;
  bool sincFilter = false;
  bool clearHistory = false;
  std::uint64_t historyLength = 100000;
  bool awgControl = false;
  std::int32_t filterMode = 0;
};

}  // namespace vexal
