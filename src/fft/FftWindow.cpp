/*
 * Builds FFT windows and keeps recently used ones for reuse. Each tabulated kind has a
 * WindowFormula specialisation with its coefficient formula and two correction constants;
 * TabulatedFftWindow evaluates the formula once per index at construction and afterwards only
 * reads the table. makeFftWindow maps a runtime code to the matching class, and FftWindowCache
 * calls it when a kind and length are not held yet.
 */
#include "fft/FftWindow.h"

#include <cmath>
#include <cstdint>

#include "foundation/Exceptions.h"

namespace vexal {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kFourPi = 12.566370614359172;
constexpr double kSixPi = 18.84955592153876;
constexpr double kEightPi = 25.132741228718345;
constexpr double kHalfPi = 1.5707963267948966;

// The angle of term k·π at index i of a table with step s, rounded as the window definitions do.
double angle(std::int32_t i, double kPi, double s) { return (static_cast<double>(i) * kPi) * s; }

/// Coefficient formula, coherent gain and ENBW of each tabulated window.
template <FftWindowType Type>
struct WindowFormula;

template <>
struct WindowFormula<FftWindowType::Hann> {
  static constexpr double kCoherentGain = 0.5;
  static constexpr double kEnbw = 1.5;
  // Zero at both ends and 1 in the middle: five points give 0, 0.5, 1, 0.5, 0.
  static double at(std::int32_t i, double s) { return (1 - std::cos(angle(i, kTwoPi, s))) * 0.5; }
};

template <>
struct WindowFormula<FftWindowType::Hamming> {
  static constexpr double kCoherentGain = 0.54;
  static constexpr double kEnbw = 1.36282579;
  // Unlike Hann the ends stay above zero, at 0.54 - 0.46 = 0.08.
  static double at(std::int32_t i, double s) { return 0.54 - (1 - 0.54) * std::cos(angle(i, kTwoPi, s)); }
};

template <>
struct WindowFormula<FftWindowType::BlackmanHarris> {
  // The gain equals the formula's constant term, because the cosine terms average out over their
  // whole periods.
  static constexpr double kCoherentGain = 0.35875;
  static constexpr double kEnbw = 2.00435295;
  static double at(std::int32_t i, double s) {
    return 0.35875 - 0.48829 * std::cos(angle(i, kTwoPi, s)) + 0.14128 * std::cos(angle(i, kFourPi, s)) -
           0.01168 * std::cos(angle(i, kSixPi, s));
  }
};

template <>
struct WindowFormula<FftWindowType::FlatTop> {
  static constexpr double kCoherentGain = 0.21557895;
  static constexpr double kEnbw = 3.77024645;
  static double at(std::int32_t i, double s) {
    // The alternating signs make the ends slightly negative, about -0.0004, while the middle
    // reaches 1; coefficients are therefore not confined to 0 ... 1.
    return 0.21557895 - 0.41663158 * std::cos(angle(i, kTwoPi, s)) + 0.277263158 * std::cos(angle(i, kFourPi, s)) -
           0.083578947 * std::cos(angle(i, kSixPi, s)) + 0.006947368 * std::cos(angle(i, kEightPi, s));
  }
};

// The exponential, cosine and cosine-square windows are one-sided: they do not fall to zero at both ends.
template <>
struct WindowFormula<FftWindowType::Exponential> {
  // The mean of e^x over 0 ... 1, that is e - 1; this gain exceeds 1 because the coefficients rise
  // from 1 to e.
  static constexpr double kCoherentGain = 1.71828183;
  static constexpr double kEnbw = 1.08197671;
  static double at(std::int32_t i, double s) { return std::exp(static_cast<double>(i) * s); }
};

template <>
struct WindowFormula<FftWindowType::Cosine> {
  static constexpr double kCoherentGain = 0.63661977;
  static constexpr double kEnbw = 1.23370055;
  // A quarter period, falling from 1 at the first index to 0 at the last, with mean 2/π.
  static double at(std::int32_t i, double s) { return std::cos(angle(i, kHalfPi, s)); }
};

template <>
struct WindowFormula<FftWindowType::CosineSquare> {
  static constexpr double kCoherentGain = 0.5;
  static constexpr double kEnbw = 1.5;
  static double at(std::int32_t i, double s) {
    const double c = std::cos(angle(i, kHalfPi, s));
    return c * c;
  }
};

}  // namespace

// The step maps indices 0 ... n-1 onto 0 ... 1, so n = 5 gives 0.25 and index 4 lands on 1.
BasicFftWindow::BasicFftWindow(std::uint64_t n) : step_(1.0 / static_cast<double>(n - 1)), coefficients_(n, 0.0) {}

template <FftWindowType Type>
TabulatedFftWindow<Type>::TabulatedFftWindow(std::uint64_t n) : BasicFftWindow(n) {
  for (std::size_t i = 0; i < coefficients_.size(); ++i) {
    coefficients_[i] = WindowFormula<Type>::at(static_cast<std::int32_t>(i), step_);
  }
}

template <FftWindowType Type>
double TabulatedFftWindow<Type>::coherentGain() const {
  return WindowFormula<Type>::kCoherentGain;
}

template <FftWindowType Type>
double TabulatedFftWindow<Type>::enbw() const {
  return WindowFormula<Type>::kEnbw;
}

// The templates' members are defined only in this source file, so each kind must be instantiated
// here. A new kind also needs a WindowFormula specialisation and a case in makeFftWindow.
template class TabulatedFftWindow<FftWindowType::Hann>;
template class TabulatedFftWindow<FftWindowType::Hamming>;
template class TabulatedFftWindow<FftWindowType::BlackmanHarris>;
template class TabulatedFftWindow<FftWindowType::FlatTop>;
template class TabulatedFftWindow<FftWindowType::Exponential>;
template class TabulatedFftWindow<FftWindowType::Cosine>;
template class TabulatedFftWindow<FftWindowType::CosineSquare>;

std::unique_ptr<FftWindow> makeFftWindow(FftWindowType type, std::uint64_t length) {
  switch (type) {
  case FftWindowType::Rectangular: return std::make_unique<RectangularWindow>(length);
  case FftWindowType::Hann: return std::make_unique<HannWindow>(length);
  case FftWindowType::Hamming: return std::make_unique<HammingWindow>(length);
  case FftWindowType::BlackmanHarris: return std::make_unique<BlackmanHarrisWindow>(length);
  case FftWindowType::FlatTop: return std::make_unique<FlatTopWindow>(length);
  case FftWindowType::Exponential: return std::make_unique<ExponentialWindow>(length);
  case FftWindowType::Cosine: return std::make_unique<CosineWindow>(length);
  case FftWindowType::CosineSquare: return std::make_unique<CosineSquareWindow>(length);
  }
  // Reached by a code outside the enumerators, such as 5, which the enum's fixed underlying type
  // can still hold.
  VEXAL_THROW(QVAPIException("Unknown FFT window function."));
}

std::shared_ptr<FftWindow> FftWindowCache::get(FftWindowType type, std::uint64_t length) {
  // The length belongs to the key because the table's step depends on it.
  const Key key{type, length};
  if (const auto found = windows_.find(key); found != windows_.end()) return found->second;
  // The oldest window goes before the new one is made, even when making it then fails.
  if (windows_.size() >= kCapacity) {
    // Keys enter the map and the deque together and only on a miss, so the deque's front names the
    // oldest entry of the map.
    windows_.erase(insertionOrder_.front());
    insertionOrder_.pop_front();
  }
  // Made before either container is touched, so an unknown code throws without leaving an entry.
  std::shared_ptr<FftWindow> window = makeFftWindow(type, length);
  windows_.emplace(key, window);
  insertionOrder_.push_back(key);
  return window;
}

}  // namespace vexal
