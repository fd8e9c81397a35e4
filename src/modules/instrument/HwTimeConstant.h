// The demodulator filter register of an instrument family: time constants to register codes and back.
#pragma once

#include <cstdint>

#include "nodeprops/devicetypes/DeviceFamily.h"

namespace vexal {

/// How one instrument family stores a low-pass time constant in its 18-bit filter register: a
/// 17-bit coefficient with one range bit. Sweep planning quantises every time constant through
/// it, so that a point is planned with the time constant the instrument will really apply.
class HwTimeConstant {
 public:
  /// The register code's range bit: set, the coefficient counts in 2^-18 (short time constants).
  static constexpr std::uint32_t kRangeBit = 0x20000;
  static constexpr std::uint32_t kMaxCoefficient = 0x1FFFF;

  /// Throws QVAPIException "Unknown device family." for a family without a filter register entry.
  explicit HwTimeConstant(DeviceFamily family);

  /// The time constant in seconds that a register code stands for.
  double toTimeConstant(std::uint32_t code) const;
  /// The register code whose time constant is nearest to `timeConstant`; values outside the
  /// representable range are clamped to it first (NaN counts as too long).
  std::uint32_t toCode(double timeConstant) const;

  double minTimeConstant() const { return tcMin_; }
  /// The shortest time constant coded in the fine range.
  double switchTimeConstant() const { return tcSwitch_; }
  double maxTimeConstant() const { return tcMax_; }

 private:
  float clock_;            // filter clock in Hz, as the instruments give it
  std::uint32_t divider_;  // filter update divider: the filter rate is clock / divider
  double rate_;
  double tcMin_;
  double tcSwitch_;
  double tcMax_;
};

}  // namespace vexal
