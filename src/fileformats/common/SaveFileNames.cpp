#include "fileformats/common/SaveFileNames.h"

#include <cstdio>

#include "foundation/utilities/CharacterReferences.h"

namespace vexal {
namespace {

// Names can come from a user's file name with character references in it; both names decode them
// and escape what XML would misread, so the same base always gives the same, well-formed text.
std::string cleanBase(std::string base) {
  decodeNumericCharRefs(base);
  escapeXml(base);
  return base;
}

std::string formatIndex(const char* format, uint64_t index) {
  char digits[32];
  std::snprintf(digits, sizeof digits, format, static_cast<unsigned long long>(index));
  return digits;
}

}  // namespace

std::string makeIndexedDirectoryName(std::string base, uint64_t index) {
  return cleanBase(std::move(base)) + "_" + formatIndex("%03llu", index);
}

std::string makeIndexedFileName(std::string base, uint64_t index, const std::string& extension) {
  return cleanBase(std::move(base)) + "_" + formatIndex("%05llu", index) + "." + extension;
}

}  // namespace vexal
