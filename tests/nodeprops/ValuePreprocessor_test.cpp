/*
 * Checks the two ways a preprocessor can hand out vector data: as a view of the caller's array, or
 * as storage of its own, filled element by element. A small subclass packs complex floats into
 * integers; callers use preprocess(), which reaches its private convert(). The buffer type is also
 * tested alone, for the room it reserves and for the types and sizes it refuses.
 */
#include "nodeprops/ValuePreprocessor.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <stdexcept>

#include "foundation/Exceptions.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

/// Packs complex float samples into 32-bit words, as a waveform preprocessor would.
class PackingPreprocessor : public ValuePreprocessor {
 public:
  PackingPreprocessor() : ValuePreprocessor("Packing") {}

 private:
  PreprocessedVector convert(const void* data, QVVectorElementType_enum elementType,
                             std::uint64_t count) const override {
    // data is untyped, so the cast below is valid only after this check.
    if (elementType != QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT) {
      VEXAL_THROW(QVTypeMismatchException("complex float samples expected"));
    }
    PreprocessedVector out(QV_VECTOR_ELEMENT_TYPE_UINT32);
    out.reserve(count);
    const auto* samples = static_cast<const std::complex<float>*>(data);
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto re = static_cast<std::int16_t>(samples[i].real() * 32767);
      const auto im = static_cast<std::int16_t>(samples[i].imag() * 32767);
      // The step through uint16_t keeps a negative re from sign-extending into the upper half,
      // which belongs to im.
      const std::uint32_t word =
          static_cast<std::uint16_t>(re) | static_cast<std::uint32_t>(static_cast<std::uint16_t>(im)) << 16;
      out.appendElement(&word);
    }
    return out;
  }
};

TEST(ValuePreprocessorTest, DefaultPassesTheCallersDataThrough) {
  const double values[3] = {1, 2, 3};
  const ValuePreprocessor& preprocessor = defaultValuePreprocessor();
  EXPECT_EQ(preprocessor.name(), "DefaultValuePreprocessor");
  EXPECT_EQ(&preprocessor, &defaultValuePreprocessor());
  const PreprocessedVector out = preprocessor.preprocess(values, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 3);
  // The result points at values itself and has no room of its own, so it must not be used after
  // the array is gone.
  EXPECT_EQ(out.data(), values);
  EXPECT_EQ(out.elementType(), QV_VECTOR_ELEMENT_TYPE_DOUBLE);
  EXPECT_EQ(out.count(), 3u);
  EXPECT_EQ(out.capacity(), 0u);
}

TEST(ValuePreprocessorTest, ReserveMakesRoomWithoutCounting) {
  PreprocessedVector out(QV_VECTOR_ELEMENT_TYPE_UINT32);
  out.reserve(10);
  // capacity() is in bytes and count() in elements: 10 * 4 = 40.
  EXPECT_GE(out.capacity(), 40u);
  EXPECT_EQ(out.count(), 0u);
  const void* storage = out.data();
  for (std::uint32_t i = 0; i < 5; ++i) {
    out.appendElement(&i);
  }
  EXPECT_EQ(out.count(), 5u);
  EXPECT_EQ(out.data(), storage);  // no reallocation within the reserved room
  const auto* words = static_cast<const std::uint32_t*>(out.data());
  EXPECT_EQ(words[4], 4u);
}

TEST(ValuePreprocessorTest, PreprocessorProducesItsOwnData) {
  const std::complex<float> samples[2] = {{1.0f, -1.0f}, {0.5f, 0.0f}};
  const PackingPreprocessor packing;
  const PreprocessedVector out = packing.preprocess(samples, QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT, 2);
  EXPECT_NE(out.data(), static_cast<const void*>(samples));
  EXPECT_EQ(out.elementType(), QV_VECTOR_ELEMENT_TYPE_UINT32);
  ASSERT_EQ(out.count(), 2u);
  const auto* words = static_cast<const std::uint32_t*>(out.data());
  // 1.0 scales to 32767 = 0x7FFF in the low half, -1.0 to -32767 = 0x8001 in the high half. In the
  // next word 0.5 gives 16383.5, cut to 0x3FFF.
  EXPECT_EQ(words[0], 0x80017FFFu);
  EXPECT_EQ(words[1], 0x00003FFFu);
  EXPECT_THROW(packing.preprocess(samples, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 2), QVTypeMismatchException);
}

TEST(ValuePreprocessorTest, UnknownTypeOrOversizedReserveThrows) {
  PreprocessedVector unknown(static_cast<QVVectorElementType_enum>(9));
  EXPECT_EQ(test::thrownText<QVTypeMismatchException>([&] { unknown.reserve(10); }), "Unknown vector element type 9");
  EXPECT_EQ(unknown.capacity(), 0u);
  PreprocessedVector huge(QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE);
  // 2^60 elements of 16 bytes are 2^64 bytes, which wraps to 0 in 64 bits, so the size has to be
  // refused before it is multiplied out.
  EXPECT_THROW(huge.reserve(std::uint64_t{1} << 60), std::length_error);
}

}  // namespace
}  // namespace vexal
