#include "session/VectorLogName.h"

#include <array>

namespace vexal {

std::string elementTypeToString(QVVectorElementType_enum type,
                                const std::function<std::string(QVVectorElementType_enum)>& fallback) {
  // The position is the enumeration value, so the order must follow the enumeration: value 5 gives
  // "double".
  static constexpr std::array<const char*, 9> names = {"uint8",  "uint16", "uint32",        "uint64",        "float",
                                                       "double", "asciiz", "complex_float", "complex_double"};
  const auto value = static_cast<int64_t>(type);
  // Both bounds are tested before the value serves as an index; 9 already goes to the fallback.
  if (value >= 0 && value < static_cast<int64_t>(names.size())) return names[static_cast<size_t>(value)];
  return fallback(type);
}

std::string makeVectorDummyVar(const VectorParams& params) {
  return "vector_" + elementTypeToString(params.elementType, [](QVVectorElementType_enum) { return "unknown"; }) + "_" +
         std::to_string(params.count);
}

}  // namespace vexal
