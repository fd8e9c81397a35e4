/*
 * Builds the header in one buffer of spaces, then overwrites only the text and the last four
 * bytes, low version byte first.
 */
#include "fileformats/mat/MATFileHeader.h"

#include <array>
#include <ostream>

namespace vexal {

void writeMATFileHeader(std::ostream& out) {
  std::array<char, kMATHeaderSize> header;
  header.fill(' ');
  kMATHeaderText.copy(header.data(), kMATHeaderText.size());
  header[124] = 0x00;
  header[125] = 0x01;
  header[126] = 'I';
  header[127] = 'M';
  out.write(header.data(), header.size());
}

}  // namespace vexal
