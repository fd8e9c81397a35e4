/*
 * Looks up header words by number in small arrays and falls back to a given word outside them.
 */
#include "fileformats/common/GridNames.h"

#include <array>

namespace vexal {

namespace {

template <std::size_t N>
std::string nameOf(const std::array<const char*, N>& names, int32_t value, const char* fallback) {
  // The sign is tested before the cast, which would make -1 a huge index. Of three names, 2 gives
  // the last.
  return value >= 0 && static_cast<std::size_t>(value) < N ? names[static_cast<std::size_t>(value)] : fallback;
}

}  // namespace

std::string gridDirectionName(int32_t direction) {
  return nameOf(std::array{"forward", "reverse", "bidirectional"}, direction, "forward");
}

std::string gridModeName(int32_t mode) {
  return nameOf(std::array{"off", "nearest", "linear", "lanczos", "exact"}, mode, "nearest");
}

std::string gridOperationName(int32_t operation) {
  return nameOf(std::array{"replace", "average"}, operation, "nearest");
}

}  // namespace vexal
