#include "scope/SubSampleResampling.h"

#include <algorithm>
#include <cmath>

namespace vexal::detail {

namespace {

// Rounds to the nearest integer, halves downward, in single precision.
float nearest(float x) { return std::ceil(x - 0.5f - 1.1920929e-07f); }

int sign(float x) { return (x > 0.0f) - (x < 0.0f); }

/// The Hermite slopes of the samples, computed as the walk reaches them.
class PchipSlopes {
 public:
  PchipSlopes(const float* y, uint64_t b) : y_(y), b_(b) {}

  float delta(uint64_t j) const { return y_[j + 1] - y_[j]; }

  float slope(uint64_t j) const {
    if (j == 0) return endSlope(delta(0), delta(1));
    if (j == b_ - 1) return endSlope(delta(b_ - 2), delta(b_ - 3));
    const float before = delta(j - 1);
    const float after = delta(j);
    return sign(before) == sign(after) ? 2.0f / (1.0f / before + 1.0f / after) : 0.0f;
  }

 private:
  // The end slope from the end difference and the next inner one. The slope is kept within three
  // times the end difference, so that the end interval stays monotone.
  static float endSlope(float end, float inner) {
    const float s = (3.0f * end - inner) / 2.0f;
    if (sign(s) != sign(end)) return 0.0f;
    if (sign(end) != sign(inner) && std::fabs(s) > std::fabs(3.0f * end)) return 3.0f * end;
    return s;
  }

  const float* y_;
  uint64_t b_;
};

}  // namespace

TriggerAlignment subSampleTriggerOffset(const CoreScopeWave& segment) {
  TriggerAlignment alignment;
  const auto ratio = static_cast<float>(static_cast<uint64_t>(segment.dtRatio()));
  if (!(ratio > 0.0f)) return alignment;
  const auto ticks = static_cast<int64_t>(segment.triggertimestamp - segment.firstsampletimestamp);
  const float position = static_cast<float>(ticks) / ratio;
  alignment.frac = position - nearest(position);
  alignment.shift = static_cast<int64_t>(nearest(ratio * alignment.frac));
  return alignment;
}

void resampleAt(const float* y, uint64_t b, float frac, ResamplingMode mode, uint64_t count, float* out) {
  if (frac == 0.0f || b < 2) {
    std::copy(y, y + std::min(count, b), out);
    return;
  }
  const bool pchip = mode == ResamplingMode::Pchip && b >= 3;
  PchipSlopes slopes(y, b);
  uint64_t j = 0;
  float x = frac;
  float m0 = pchip ? slopes.slope(0) : 0.0f;
  float m1 = pchip ? slopes.slope(1) : 0.0f;
  for (uint64_t k = 0; k < count; ++k) {
    const float d = y[j + 1] - y[j];
    out[k] =
        pchip ? y[j] + m0 * x + (3.0f * d - 2.0f * m0 - m1) * x * x + (m0 + m1 - 2.0f * d) * x * x * x : y[j] + x * d;
    if (k == 0 && frac < 0.0f) {
      // The first value lay before sample 0; the next one is inside the first interval.
      x = frac + 1.0f;
    } else if (j + 1 > b - 2) {
      x += 1.0f;
    } else {
      ++j;
      if (pchip) {
        m0 = m1;
        m1 = slopes.slope(j + 1);
      }
    }
  }
}

}  // namespace vexal::detail
