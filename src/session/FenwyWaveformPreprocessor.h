// The value preprocessor that checks complex waveform vectors for FENWY instruments and packs them into words.
#pragma once

#include <cstdint>

#include "nodeprops/ValuePreprocessor.h"

namespace vexal {

/// Converts a waveform written to a FENWY waveform node: the elements must be complex doubles on or
/// inside the unit circle, and each becomes two signed 32-bit words, real then imaginary part scaled
/// by 131071 and rounded half away from zero. The node-property rules name it
/// "FenwyWaveformPreprocessor" for those nodes.
class FenwyWaveformPreprocessor final : public ValuePreprocessor {
 public:
  FenwyWaveformPreprocessor() : ValuePreprocessor("FenwyWaveformPreprocessor") {}

  /// The process-wide instance, made on first use; it holds no state.
  static const FenwyWaveformPreprocessor& instance();

  /// Throws `QVTypeMismatchException` for elements that are not complex doubles and
  /// `QVOutOfRangeException` for an element outside the unit circle (1 plus two units in the last
  /// place is still inside).
  static void validate(const void* data, QVVectorElementType_enum elementType, std::uint64_t count);

 private:
  PreprocessedVector convert(const void* data, QVVectorElementType_enum elementType,
                             std::uint64_t count) const override;
};

}  // namespace vexal
