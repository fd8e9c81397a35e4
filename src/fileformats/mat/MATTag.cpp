/*
 * Packs small data elements into a tag and writes tags as two 32-bit words copied straight from
 * memory, hence the byte order check below.
 */
#include "fileformats/mat/MATTag.h"

#include <ostream>

#include "fileformats/mat/MATTypes.h"
#include "foundation/Exceptions.h"

namespace vexal {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "MAT files are written in the host's byte order");

MATTag MATTag::small(uint32_t type, uint32_t count, uint32_t value) {
  // Four bytes of miINT32 (code 5) give the type word 0x00040005.
  MATTag tag((count << 16) | type, value);
  tag.compressed = true;
  tag.data = value;
  return tag;
}

uint64_t MATTag::valueSize() const {
  const uint64_t size = matValueSize(type);
  if (size == 0) VEXAL_THROW(QVException("Not supported data type for numeric element."));
  return size;
}

void MATTag::write(std::ostream& out) const {
  // A small tag that the reader unpacked goes back to disk packed again.
  const bool unpacked = compressed && type <= 0xFFFF;
  // Three bytes of type 1 are packed as 0x00030001; a tag from small() with a nonzero count
  // exceeds 0xFFFF and goes out unchanged.
  const uint32_t words[2] = {unpacked ? (bytes << 16) | type : type, unpacked ? data : bytes};
  out.write(reinterpret_cast<const char*>(words), sizeof words);
}

}  // namespace vexal
