#include "fileformats/common/SaveFileNames.h"

#include <algorithm>
#include <cstdio>

#include "foundation/utilities/TextUtil.h"

namespace vexal {
namespace {

std::string formatIndex(const char* format, uint64_t index) {
  char digits[32];
  std::snprintf(digits, sizeof digits, format, static_cast<unsigned long long>(index));
  return digits;
}

}  // namespace

// A name keeps the user's characters, "&", "<", ">" and what reads like a character reference included:
// they are no markup in a file name. Only what would take it out of its folder goes.
std::string cleanSaveName(std::string base) {
  // A control character has no place in a file name, and a NUL would cut the path short at the system
  // call: the save directory would then name its existing parent.
  std::erase_if(base, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  removePathParts(base);
  return base;
}

std::string makeIndexedDirectoryName(std::string base, uint64_t index) {
  return cleanSaveName(std::move(base)) + "_" + formatIndex("%03llu", index);
}

std::string makeIndexedFileName(std::string base, uint64_t index, const std::string& extension) {
  return cleanSaveName(std::move(base)) + "_" + formatIndex("%05llu", index) + "." + extension;
}

std::string pathToFileName(std::string path) {
  const std::size_t first = path.find_first_not_of('/');
  if (first == std::string::npos) return std::string();
  const std::size_t last = path.find_last_not_of('/');
  path = path.substr(first, last - first + 1);
  std::replace(path.begin(), path.end(), '/', '_');
  std::replace(path.begin(), path.end(), '.', '_');
  return path;
}

}  // namespace vexal
