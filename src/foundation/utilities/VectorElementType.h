// Byte sizes and names of the element types of vector values.
#pragma once

#include "qvAPI.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexal {

namespace detail {
[[noreturn]] void throwUnknownElementType(int value);
}

/// Throws `QVTypeMismatchException` "Unknown vector element type <value>" for a type that the
/// dispatcher was asked to handle but that has no element type.
template <class Dispatcher>
[[noreturn]] void elementTypeError(QVVectorElementType_enum type) {
  detail::throwUnknownElementType(static_cast<int>(type));
}

/// Calls `dispatcher.template operator()<T>()` with the C++ type that holds one element of `type`.
template <class Dispatcher>
decltype(auto) dispatchElementType(QVVectorElementType_enum type, Dispatcher&& dispatcher) {
  switch (static_cast<int>(type)) {
  case 0: return dispatcher.template operator()<uint8_t>();
  case 1: return dispatcher.template operator()<uint16_t>();
  case 2: return dispatcher.template operator()<uint32_t>();
  case 3: return dispatcher.template operator()<uint64_t>();
  case 4: return dispatcher.template operator()<float>();
  case 5: return dispatcher.template operator()<double>();
  case 6: return dispatcher.template operator()<char>();
  case 7: return dispatcher.template operator()<std::complex<float>>();
  case 8: return dispatcher.template operator()<std::complex<double>>();
  default: elementTypeError<std::decay_t<Dispatcher>>(type);
  }
}

/// The size in bytes of one element.
struct VectorTypeSizeDispatcher {
  template <class T>
  size_t operator()() const {
    return sizeof(T);
  }
};

/// Size in bytes of one element; 0 for an unknown type. Never throws.
size_t elementTypeSize(QVVectorElementType_enum type) noexcept;

/// Size in bytes of one element; throws `QVTypeMismatchException` for an unknown type.
size_t elementTypeSizeChecked(QVVectorElementType_enum type);

/// The type named exactly (case-sensitive) by the text, such as "complex_double"; throws
/// `QVException` "Unrecognised text found while converting to QvElementType" otherwise.
QVVectorElementType_enum stringToElementType(std::string_view name);

/// Failure action of the type-to-name conversion: always throws `QVException`
/// "Unsupported QvElementType value <value> found while converting to text".
[[noreturn]] std::string failWithException(QVVectorElementType_enum type);

}  // namespace vexal
