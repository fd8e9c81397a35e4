#include "modules/instrument/HwTimeConstant.h"

#include <algorithm>
#include <cmath>

#include "foundation/Exceptions.h"

namespace vexal {
namespace {

constexpr double kCoarseScale = 262144.0;    // 2^18 coefficient units per 1.0
constexpr double kFineScale = 1073741824.0;  // 2^30
constexpr std::uint32_t kFineSwitchCoefficient = 4097;

struct FamilyClock {
  DeviceFamily family;
  float clock;
  std::uint32_t divider;
};

constexpr FamilyClock kFamilyClocks[] = {
    {DeviceFamily::ARVEL, 2.1e8f, 114},  {DeviceFamily::BRALO, 1.8e9f, 128}, {DeviceFamily::CIMRA, 6e7f, 14},
    {DeviceFamily::DORVIK, 1.8e9f, 128}, {DeviceFamily::FENWY, 6e9f, 128},
};

const FamilyClock& familyClock(DeviceFamily family) {
  for (const FamilyClock& entry : kFamilyClocks) {
    if (entry.family == family) return entry;
  }
  VEXAL_THROW(QVAPIException("Unknown device family."));
}

// Truncated toward zero and limited to the 17-bit coefficient; the argument is never negative.
std::uint32_t truncatedCoefficient(double units) {
  const double limited = std::min(std::trunc(units), static_cast<double>(HwTimeConstant::kMaxCoefficient));
  return static_cast<std::uint32_t>(std::max(limited, 0.0));
}

}  // namespace

HwTimeConstant::HwTimeConstant(DeviceFamily family)
    : clock_(familyClock(family).clock),
      divider_(familyClock(family).divider) {
  rate_ = static_cast<double>(clock_) / divider_;
  tcMin_ = toTimeConstant(kRangeBit | kMaxCoefficient);
  tcSwitch_ = toTimeConstant(kFineSwitchCoefficient);
  tcMax_ = toTimeConstant(1);
}

double HwTimeConstant::toTimeConstant(std::uint32_t code) const {
  const std::uint32_t k = code & ~kRangeBit;
  const double scale = (code & kRangeBit) ? 1.0 / kCoarseScale : 1.0 / kFineScale;
  return -1.0 / std::log(1.0 - k * scale) / rate_;
}

std::uint32_t HwTimeConstant::toCode(double timeConstant) const {
  double a = tcMax_;
  if (timeConstant < tcMin_) {
    a = tcMin_;
  } else if (timeConstant < tcMax_) {
    a = timeConstant;
  }
  const double b = std::exp(-static_cast<double>(divider_) / (static_cast<double>(clock_) * a));
  std::uint32_t lower = 0;  // the candidate with the longer time constant
  std::uint32_t upper = 0;  // the candidate with the shorter one
  if (a >= tcSwitch_) {
    const std::uint32_t k = truncatedCoefficient(kFineScale * (1.0 - b));
    lower = std::max<std::uint32_t>(k, 1);
    upper = std::max<std::uint32_t>(k < kMaxCoefficient - 1 ? k + 1 : k, 1);
  } else {
    const std::uint32_t t = truncatedCoefficient(kCoarseScale * (1.0 - b));
    upper = (t < kMaxCoefficient - 1 ? t + 1 : t) | kRangeBit;
    // The coarse coefficient 1 lies beyond the fine range's shortest time constant: its longer
    // neighbour is the fine code 4097.
    lower = t == 1 ? kFineSwitchCoefficient : (t | kRangeBit);
  }
  return toTimeConstant(lower) - a > a - toTimeConstant(upper) ? upper : lower;
}

}  // namespace vexal
