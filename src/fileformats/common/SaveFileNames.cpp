#include "fileformats/common/SaveFileNames.h"

#include <algorithm>
#include <cstdio>

#include "foundation/utilities/CharacterReferences.h"
#include "foundation/utilities/TextUtil.h"

namespace vexal {
namespace {

std::string formatIndex(const char* format, uint64_t index) {
  char digits[32];
  std::snprintf(digits, sizeof digits, format, static_cast<unsigned long long>(index));
  return digits;
}

}  // namespace

// Names can come from a user's file name with character references in it; both names decode them and
// escape what XML would misread, so the same base always gives the same, well-formed text. The caller may
// have decoded the name already: whatever a second decoding produces, the separators go last.
std::string cleanSaveName(std::string base) {
  decodeNumericCharRefs(base);
  // A control character has no place in a file name, and a NUL from "&#0;" would cut the path short at
  // the system call: the save directory would then name its existing parent.
  std::erase_if(base, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  escapeXml(base);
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
