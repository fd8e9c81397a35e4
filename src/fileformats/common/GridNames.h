// The words that file headers use for the grid settings of a chunk.
#pragma once

#include <cstdint>
#include <string>

namespace vexal {

/// 0 "forward", 1 "reverse", 2 "bidirectional"; any other value "forward".
std::string gridDirectionName(int32_t direction);
/// 0 "off", 1 "nearest", 2 "linear", 3 "lanczos", 4 "exact"; any other value "nearest".
std::string gridModeName(int32_t mode);
/// 0 "replace", 1 "average"; any other value "nearest".
std::string gridOperationName(int32_t operation);

}  // namespace vexal
