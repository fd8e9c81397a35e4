// Finding one section of an ELF image by its name, reading the section table piece by piece.
#pragma once

#include "awg/elf/ElfException.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vexal {
class RegularFileReader;
}

namespace vexal::awg {

/// Where a section's bytes stand in its image.
struct ElfSectionPlace {
  uint32_t type = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

/// Looks a section up in a 32-bit little-endian ELF image open in `file`, as `ElfReader` finds it
/// (the first section of that name after the null section, its names those of a string table),
/// without reading more of the image than its header, its section table and the names in question.
/// A section count the file cannot hold is refused at once, before the table is read; the table is
/// read in pieces of `kPieceBytes`, each after a call of `checkpoint`, which may throw to end the
/// lookup; what is held does not grow with the table.
class ElfSectionLookup {
 public:
  static constexpr std::size_t kPieceBytes = 64 << 10;
  /// A section name table up to this size is read whole, once; the names of a larger one are read
  /// where the sections point.
  static constexpr std::size_t kWholeNameTableBytes = 1 << 20;

  /// `path` names the file in messages.
  ElfSectionLookup(RegularFileReader& file, std::string path);

  /// Throws ElfException "'<path>' is not a valid ELF file" (a header, a section table or a name
  /// table the file does not hold), "Unsupported binary file format\n" (another class or byte
  /// order) or "section '<name>' not found".
  ElfSectionPlace find(std::string_view name, const std::function<void()>& checkpoint = {});

  /// The bytes of the image read so far.
  uint64_t bytesRead() const { return bytesRead_; }

 private:
  [[noreturn]] void invalid() const;
  void readAt(uint64_t offset, void* buffer, std::size_t count);
  /// Whether the name at `nameOffset` of the name table is `name`.
  bool nameIs(uint32_t nameOffset, std::string_view name);

  RegularFileReader& file_;
  std::string path_;
  uint64_t bytesRead_ = 0;
  uint64_t namesOffset_ = 0;
  uint64_t namesSize_ = 0;
  std::vector<uint8_t> names_;  ///< the whole name table, when it is small
};

}  // namespace vexal::awg
