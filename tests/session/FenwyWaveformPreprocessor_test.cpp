// The FENWY waveform preprocessor: its checks, its packing, and its registration for the sessions.
#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/Exceptions.h"
#include "session/FenwyWaveformPreprocessor.h"
#include "session/VectorPreprocessorSource.h"

namespace vexal {
namespace {

using Complex = std::complex<double>;

// Copies the packed output into signed words so that negative values compare directly, although
// the element type is unsigned. count() is the number of 32-bit words, two per sample, so four
// samples give eight.
std::vector<int32_t> words(const PreprocessedVector& out) {
  std::vector<int32_t> result(out.count());
  std::memcpy(result.data(), out.data(), result.size() * sizeof(int32_t));
  return result;
}

TEST(FenwyWaveformPreprocessor, PacksEachSampleIntoTwoRoundedWords) {
  // The third sample lies on the unit circle with both parts non-zero: 0.6 × 131071 = 78642.6
  // becomes 78643, and 0.8 × 131071 = 104856.8 becomes 104857.
  const Complex samples[] = {{1, 0}, {-0.5, 0}, {0.6, 0.8}, {0, -1}};
  const PreprocessedVector out =
      FenwyWaveformPreprocessor::instance().preprocess(samples, QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, 4);
  EXPECT_EQ(out.elementType(), QV_VECTOR_ELEMENT_TYPE_UINT32);
  // Rounding is half away from zero: -0.5 × 131071 = -65535.5 gives -65536.
  EXPECT_EQ(words(out), (std::vector<int32_t>{131071, 0, -65536, 0, 78643, 104857, 0, -131071}));
  // The result must have its own storage; packing in place would overwrite the caller's samples.
  EXPECT_NE(out.data(), static_cast<const void*>(samples));
  EXPECT_EQ(FenwyWaveformPreprocessor::instance().name(), "FenwyWaveformPreprocessor");
}

TEST(FenwyWaveformPreprocessor, RefusesOtherElementTypesAndSamplesOutsideTheUnitCircle) {
  const double reals[2] = {0.5, 0.25};
  try {
    FenwyWaveformPreprocessor::instance().preprocess(reals, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 2);
    // Reached only when nothing was thrown; an exception of another type passes the catch and
    // fails the test as well.
    ADD_FAILURE() << "doubles accepted";
  } catch (const QVTypeMismatchException& e) {
    EXPECT_STREQ(e.what(), "The vector elements for FENWY waveforms must be of type complex.");
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 0.8 + 0.8i has both parts below 1 but a magnitude of about 1.13, so checking the parts
  // separately would miss it. NaN makes every ordering comparison false, so a plain "greater than
  // the limit" check would let it through.
  for (const Complex outside : {Complex(1.0000000000000004, 0), Complex(0.8, 0.8), Complex(nan, 0)}) {
    // The bad sample comes second, so a check of the first element alone would not find it.
    const Complex samples[2] = {{0, 0}, outside};
    try {
      FenwyWaveformPreprocessor::instance().preprocess(samples, QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, 2);
      ADD_FAILURE() << outside << " accepted";
    } catch (const QVOutOfRangeException& e) {
      EXPECT_STREQ(e.what(), "The vector elements for FENWY waveforms must be within the unit circle.");
    }
  }
  // Two units in the last place above 1 are still on the circle.
  const Complex edge[1] = {{1.0000000000000002, 0}};
  EXPECT_NO_THROW(FenwyWaveformPreprocessor::validate(edge, QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, 1));
}

TEST(FenwyWaveformPreprocessor, SessionsFindItForTheFenwyWaveformNodes) {
  VectorPreprocessorSource& source = deviceVectorPreprocessors();
  for (const char* path : {"/dev1234/qachannels/0/generator/waveforms/3/wave", "/dev1234/raw/qagens/0/waveforms/1/wave",
                           "/dev1234/qachannels/1/spectroscopy/envelope/wave"}) {
    ASSERT_TRUE(source.hasPreprocessor(path)) << path;
    EXPECT_EQ(&source.preprocessorFor(path, "FENWY"), &FenwyWaveformPreprocessor::instance()) << path;
    // The same path with another device type gets the default, so the path alone does not decide.
    EXPECT_EQ(&source.preprocessorFor(path, "DORVIK"), &defaultValuePreprocessor()) << path;
  }
}

}  // namespace
}  // namespace vexal
