/*
 * Collects vector elements as raw bytes in a growable buffer, and supplies a pass-through
 * preprocessor whose result refers to the caller's data.
 */
#include "nodeprops/ValuePreprocessor.h"

#include <limits>
#include <stdexcept>

#include "foundation/utilities/VectorElementType.h"

namespace vexal {

void PreprocessedVector::reserve(std::uint64_t count) {
  const std::uint64_t size = elementTypeSizeChecked(elementType_);
  // Dividing the limit avoids overflow in count * size: with 8-byte elements, counts above 2^60 -
  // 1 are refused.
  if (size != 0 && count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / size) {
    throw std::length_error("PreprocessedVector::reserve");
  }
  buffer_.reserve(static_cast<std::size_t>(count * size));
}

void PreprocessedVector::appendElement(const void* element) {
  const auto* bytes = static_cast<const std::uint8_t*>(element);
  buffer_.insert(buffer_.end(), bytes, bytes + elementTypeSizeChecked(elementType_));
  // Counted only after the insertion, so an exception there leaves the count unchanged.
  ++count_;
}

PreprocessedVector DefaultValuePreprocessor::convert(const void* data, QVVectorElementType_enum elementType,
                                                     std::uint64_t count) const {
  return PreprocessedVector(data, elementType, count);
}

const ValuePreprocessor& defaultValuePreprocessor() {
  static const DefaultValuePreprocessor instance;
  return instance;
}

}  // namespace vexal
