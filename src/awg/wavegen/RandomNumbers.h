// The uniform and normal numbers of the random waveform functions, mapped from raw engine output.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

namespace vexal::awg::waveforms {

/// A number in [0, 1] from two outputs of the 32-bit engine, the first in the low half.
inline double uniformFrom(std::mt19937& engine) {
  double low = static_cast<double>(engine());
  double high = static_cast<double>(engine());
  return ((low * 1.0) + (high * 4294967296.0)) / 18446744073709551616.0;
}

/// A number in [0, 1] from one output of the 64-bit engine.
inline double uniformFrom(std::mt19937_64& engine) { return static_cast<double>(engine()) / 18446744073709551616.0; }

/// Standard normal deviates by the polar method; each pair of uniform numbers
/// gives two deviates, the second kept for the next draw.
class PolarNormal {
 public:
  /// The next deviate; `uniform` gives the uniform numbers in [0, 1].
  template <typename Uniform>
  double next(Uniform&& uniform) {
    if (saved_) {
      saved_ = false;
      return savedDeviate_;
    }
    double p, q, s;
    do {
      p = 2 * uniform() - 1;
      q = 2 * uniform() - 1;
      s = (q * q) + (p * p);
    } while (!(s < 1) || p == 0 || q == 0);
    double f;
    if (s > 0.0001) {
      f = std::sqrt(-2 * std::log(s) / s);
    } else {
      // For tiny s, scale p and q up first so that s does not lose precision.
      int e = std::ilogb(std::fmax(std::fabs(p), std::fabs(q)));
      p = std::scalbn(p, -e);
      q = std::scalbn(q, -e);
      double scaled = (q * q) + (p * p);
      f = std::sqrt(-2 * (std::log(scaled) + e * 1.3862943611198906) / scaled);
    }
    savedDeviate_ = f * q;
    saved_ = true;
    return f * p;
  }

 private:
  bool saved_ = false;
  double savedDeviate_ = 0.0;
};

}  // namespace vexal::awg::waveforms
