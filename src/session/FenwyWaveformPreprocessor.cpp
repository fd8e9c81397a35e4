#include "session/FenwyWaveformPreprocessor.h"

#include <cmath>
#include <complex>
#include <cstring>

#include "foundation/Exceptions.h"

namespace vexal {

namespace {

// Full scale of one waveform word: the 18-bit signed range of the instruments' generators.
constexpr double kFullScale = 131071;
// 1 plus two units in the last place: rounding in re² + im² must not refuse a sample on the circle.
constexpr double kUnitCircleLimit = 1.0000000000000004;

std::complex<double> elementAt(const void* data, std::uint64_t index) {
  std::complex<double> element;
  std::memcpy(&element, static_cast<const unsigned char*>(data) + index * sizeof element, sizeof element);
  return element;
}

std::uint32_t word(double part) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::round(part * kFullScale)));
}

}  // namespace

const FenwyWaveformPreprocessor& FenwyWaveformPreprocessor::instance() {
  static const FenwyWaveformPreprocessor preprocessor;
  return preprocessor;
}

void FenwyWaveformPreprocessor::validate(const void* data, QVVectorElementType_enum elementType, std::uint64_t count) {
  if (elementType != QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE) {
    VEXAL_THROW(QVTypeMismatchException("The vector elements for FENWY waveforms must be of type complex."));
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::complex<double> element = elementAt(data, i);
    // Also false for NaN, which is refused as well: it lies on no circle.
    if (!(element.real() * element.real() + element.imag() * element.imag() <= kUnitCircleLimit)) {
      VEXAL_THROW(QVOutOfRangeException("The vector elements for FENWY waveforms must be within the unit circle."));
    }
  }
}

PreprocessedVector FenwyWaveformPreprocessor::convert(const void* data, QVVectorElementType_enum elementType,
                                                      std::uint64_t count) const {
  validate(data, elementType, count);
  PreprocessedVector out(QV_VECTOR_ELEMENT_TYPE_UINT32);
  out.reserve(2 * count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::complex<double> element = elementAt(data, i);
    const std::uint32_t words[2] = {word(element.real()), word(element.imag())};
    out.appendElement(&words[0]);
    out.appendElement(&words[1]);
  }
  return out;
}

}  // namespace vexal
