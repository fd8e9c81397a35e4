// Element type sizes, name parsing and the failure actions of element type conversions.
#include "foundation/utilities/VectorElementType.h"

#include "foundation/Exceptions.h"

#include <array>

namespace vexal {

namespace {

// Names in value order: the position of a name is its value.
constexpr std::array<std::string_view, 9> kElementTypeNames = {
    "uint8", "uint16", "uint32", "uint64", "float", "double", "asciiz", "complex_float", "complex_double"};

}  // namespace

namespace detail {

void throwUnknownElementType(int value) {
  VEXAL_THROW(QVTypeMismatchException("Unknown vector element type " + std::to_string(value)));
}

}  // namespace detail

size_t elementTypeSize(QVVectorElementType_enum type) noexcept {
  const int value = static_cast<int>(type);
  if (value < 0 || value >= static_cast<int>(kElementTypeNames.size())) {
    return 0;
  }
  return dispatchElementType(type, VectorTypeSizeDispatcher{});
}

size_t elementTypeSizeChecked(QVVectorElementType_enum type) {
  return dispatchElementType(type, VectorTypeSizeDispatcher{});
}

QVVectorElementType_enum stringToElementType(std::string_view name) {
  for (size_t value = 0; value < kElementTypeNames.size(); ++value) {
    if (kElementTypeNames[value] == name) {
      return static_cast<QVVectorElementType_enum>(value);
    }
  }
  VEXAL_THROW(QVException("Unrecognised text found while converting to QvElementType"));
}

std::string failWithException(QVVectorElementType_enum type) {
  VEXAL_THROW(QVException("Unsupported QvElementType value " + std::to_string(static_cast<int>(type)) +
                          " found while converting to text"));
}

}  // namespace vexal
