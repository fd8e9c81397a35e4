// What differs between the sample types of qvData<T>: time stamps, empty samples, scalar read-out.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include "nodes/records/CoreScopeWave.h"
#include "nodes/records/CoreVectorData.h"
#include "nodes/records/CoreWaves.h"
#include "nodes/records/FenwyVectorData.h"
#include "nodes/records/SampleRecords.h"

namespace vexal {

/// The raw vectors of one device family's demodulators, scopes and result loggers: the file writers
/// leave their nodes out.
template <typename T>
inline constexpr bool kIsDeviceVector =
    std::is_same_v<T, FenwyDemodulatorVectorData> || std::is_same_v<T, FenwyScopeVectorData> ||
    std::is_same_v<T, FenwyResultLoggerVectorData>;

/// The values of settings (numbers and texts): a node of them stands for its last value, also where a
/// chunk holds none.
template <typename T>
inline constexpr bool kIsSettingValue =
    std::is_same_v<T, CoreComplex> || std::is_same_v<T, CoreDouble> || std::is_same_v<T, uint64_t> ||
    std::is_same_v<T, CoreInteger> || std::is_same_v<T, std::string> || std::is_same_v<T, CoreString>;

}  // namespace vexal

namespace vexal::detail {

/// Per-type answers for the common bodies of qvData<T>; the primary template covers the plain records.
template <typename T>
struct SampleTraits {
  static constexpr bool kHasTimestamp = true;
  /// Whether `setLastTimestamp` also stamps the chunk header's `changed_timestamp`.
  static constexpr bool kStampsHeader = true;

  static uint64_t timestamp(const T& s) {
    if constexpr (std::is_base_of_v<CoreVectorData, T>)
      return static_cast<const CoreVectorData&>(s).timestamp;
    else if constexpr (std::is_same_v<T, CoreSweeperWave>)
      return s.timestamp();
    else
      return s.timestamp;
  }
  static void setTimestamp(T& s, uint64_t ts) {
    if constexpr (std::is_base_of_v<CoreVectorData, T>)
      static_cast<CoreVectorData&>(s).timestamp = ts;
    else if constexpr (std::is_same_v<T, CoreSweeperWave>)
      s.setTimestamp(ts);
    else
      s.timestamp = ts;
  }
  static bool isEmptySample(const T& s) {
    if constexpr (std::is_same_v<T, CoreDemodSample>)
      return s.timestamp == 0 && std::isnan(s.x);
    else if constexpr (std::is_same_v<T, CoreAuxInSample>)
      return s.timestamp == 0 && std::isnan(s.ch0);
    else
      return false;
  }
  static double asDouble(const T& s) {
    if constexpr (std::is_same_v<T, CoreDouble>)
      return s.value;
    else if constexpr (std::is_same_v<T, CoreInteger>)
      return static_cast<double>(s.value);
    else
      return std::numeric_limits<double>::quiet_NaN();
  }
};

/// A scope shot carries three time stamps and leaves the chunk header alone.
template <>
struct SampleTraits<CoreScopeWave> {
  static constexpr bool kHasTimestamp = true;
  static constexpr bool kStampsHeader = false;
  static uint64_t timestamp(const CoreScopeWave& s) { return s.timestamp; }
  static void setTimestamp(CoreScopeWave& s, uint64_t ts) {
    s.timestamp = ts;
    s.firstsampletimestamp = ts;
    s.triggertimestamp = ts;
  }
  static bool isEmptySample(const CoreScopeWave&) { return false; }
  static double asDouble(const CoreScopeWave&) { return std::numeric_limits<double>::quiet_NaN(); }
};

/// Strings carry no time stamp.
template <>
struct SampleTraits<std::string> {
  static constexpr bool kHasTimestamp = false;
  static constexpr bool kStampsHeader = false;
  static void setTimestamp(std::string&, uint64_t) {}
  static bool isEmptySample(const std::string&) { return false; }
  static double asDouble(const std::string&) { return std::numeric_limits<double>::quiet_NaN(); }
};

/// a is before b when b - a, read as a signed 64-bit number, is positive (right across a counter wrap).
inline bool timestampBefore(uint64_t a, uint64_t b) { return static_cast<int64_t>(b - a) > 0; }

}  // namespace vexal::detail
