// One measurement condition of an impedance calibration: its ranges, references and measured data lists.
#pragma once

#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace vexal {

/// (resistance, inductance) of a short or (resistance, capacitance) of an open or load reference.
using ReferencePair = std::pair<double, double>;
using ComplexList = std::vector<std::complex<double>>;

/// A data list entry that was not measured: NaN in both parts.
inline std::complex<double> unmeasuredPoint() {
  return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
}

/// The traces of one measurement condition (a current and voltage input range): which lists the
/// calculation rules filled, the channels and ranges, the six reference pairs, the frequency grid and
/// the six data lists, one entry per grid point.
struct CalibTrace {
  CalibTrace() = default;
  /// A trace made before it is measured: the grid and the six lists hold `pointCount` NaN entries.
  CalibTrace(std::string name, std::size_t pointCount);

  std::string name;  ///< label of the module, or "trace <n>" as read from a text; written to no file or image
  uint32_t flags = 0;
  uint32_t voltageChannel = 0;
  uint32_t currentChannel = 0;
  uint32_t outputChannel = 0;
  std::vector<float> voltageRanges;
  std::vector<float> currentRanges;
  float extVoltageGain = 1.0F;
  float extCurrentGain = 1.0F;
  ReferencePair shortRL{0.0, 0.0};
  ReferencePair openRC{0.0, 0.0};
  ReferencePair loadRC{0.0, 0.0};
  ReferencePair short2TRL{0.0, 0.0};
  ReferencePair open2TRC{0.0, 0.0};
  ReferencePair load2TRC{0.0, 0.0};
  std::vector<double> frequency;
  ComplexList shortData;  ///< list 0: the short (the first load in mode LLL)
  ComplexList openData;   ///< list 1: the open (the second load in mode LLL)
  ComplexList loadData;   ///< list 2: the load (the third load in mode LLL)
  ComplexList commonModeData;
  ComplexList short2PtData;
  ComplexList load2PtData;
  double voltageOffset = 0.0;
  double currentOffset = 0.0;
};

/// `flags` bits set by the calculation rules.
namespace calib_flags {
constexpr uint32_t kShortCalculated = 0x1;
constexpr uint32_t kOpenCalculated = 0x2;
constexpr uint32_t kLoadCalculated = 0x4;
constexpr uint32_t kShortCopied = 0x10;
constexpr uint32_t kOpenCopied = 0x20;
constexpr uint32_t kLoadCopied = 0x40;
constexpr uint32_t kShort2PtCalculated = 0x100;
constexpr uint32_t kLoad2PtCalculated = 0x400;
/// Both two-terminal rules set this one bit when they copy.
constexpr uint32_t kTwoTerminalCopied = 0x4000;
}  // namespace calib_flags

/// A list counts as filled when no entry has a NaN real part; an empty list is filled.
bool isFilled(const ComplexList& list);

}  // namespace vexal
