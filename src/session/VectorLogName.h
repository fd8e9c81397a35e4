// Names that stand for vector values in command logs, which never list vector elements.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "qvAPI.h"

namespace vexal {

/// What the log records of a vector set: its element type and element count.
struct VectorParams {
  QVVectorElementType_enum elementType;
  uint64_t count;
};

/// The name of an element type ("uint8" ... "complex_double"); for a value outside the enumeration
/// the fallback's result.
std::string elementTypeToString(QVVectorElementType_enum type,
                                const std::function<std::string(QVVectorElementType_enum)>& fallback);

/// "vector_" + type name ("unknown" for other values) + "_" + count, e.g. vector_double_1024.
std::string makeVectorDummyVar(const VectorParams& params);

}  // namespace vexal
