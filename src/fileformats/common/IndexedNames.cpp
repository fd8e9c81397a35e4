#include "fileformats/common/IndexedNames.h"

#include <cstdio>

#include "foundation/CharacterReferences.h"

namespace vexal {

namespace {

// A base name arrives as the user typed it: references are decoded first so that "&#60;" and "<"
// end up the same, then escaped so that neither reaches the file system as a bare "<".
std::string cleanBaseName(std::string base) {
  decodeNumericCharRefs(base);
  escapeXml(base);
  return base;
}

std::string zeroPadded(uint64_t index, int width) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%0*llu", width, static_cast<unsigned long long>(index));
  return digits;
}

}  // namespace

std::string makeIndexedDirectoryName(std::string base, uint64_t index) {
  return cleanBaseName(std::move(base)) + "_" + zeroPadded(index, 3);
}

std::string makeIndexedFileName(std::string base, uint64_t index, const std::string& extension) {
  return cleanBaseName(std::move(base)) + "_" + zeroPadded(index, 5) + "." + extension;
}

}  // namespace vexal
