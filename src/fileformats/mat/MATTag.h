// The 8-byte tag in front of every MAT data element, in its normal and its small form.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace vexal {

/// A data element tag: the type and byte count words, or a small data element packed into both words.
///
/// A small element made by the writer keeps the packed words as they go to disk (`type` = count << 16 |
/// type code, `bytes` = the value); the reader unpacks a small tag into the separate fields.
struct MATTag {
  MATTag() = default;
  MATTag(uint32_t type, uint32_t bytes) : type(type), bytes(bytes) {}

  /// A small data element as the writer stores it: `count` bytes of `type` with the value inline.
  static MATTag small(uint32_t type, uint32_t count, uint32_t value);

  /// The bytes of one value of the tag's type; raises "Not supported data type for numeric element."
  /// for a type without a value size.
  uint64_t valueSize() const;

  /// Writes the two words as they stand.
  void write(std::ostream& out) const;

  uint32_t type = 0;
  uint32_t bytes = 0;
  bool compressed = false;
  uint32_t data = 0;
};

}  // namespace vexal
