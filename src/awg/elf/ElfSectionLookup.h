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
/// (a section of that name after the null section, its names those of a string table), without
/// reading more of the image than its header, its name table and its section table, each once and in
/// order. A section count the file cannot hold is refused at once, before the table is read; the
/// tables are read in pieces of `kPieceBytes`, each after a call of `checkpoint`, which may throw to
/// end the lookup; what is held does not grow with the tables.
class ElfSectionLookup {
 public:
  static constexpr std::size_t kPieceBytes = 64 << 10;
  /// The places in the name table that hold the name looked for, at most: a table holding it more
  /// often names nothing a compiler writes.
  static constexpr std::size_t kMaxNamePlaces = 1 << 20;

  /// `path` names the file in messages.
  ElfSectionLookup(RegularFileReader& file, std::string path);

  /// The one section of that name. Throws ElfException "'<path>' is not a valid ELF file" (a
  /// header, a section table or a name table the file does not hold), "Unsupported binary file
  /// format\n" (another class or byte order), "section '<name>' not found", "'<path>' holds more
  /// than one section named '<name>'" (which of them would count cannot be told) or "the section
  /// name table of '<path>' holds '<name>' more than <kMaxNamePlaces> times".
  ElfSectionPlace find(std::string_view name, const std::function<void()>& checkpoint = {});

  /// The bytes of the image read so far.
  uint64_t bytesRead() const { return bytesRead_; }

 private:
  [[noreturn]] void invalid() const;
  void readAt(uint64_t offset, void* buffer, std::size_t count);
  /// The offsets in the name table at which `name` stands with its terminating zero, in order.
  std::vector<uint32_t> namePlaces(std::string_view name, const std::function<void()>& checkpoint);

  RegularFileReader& file_;
  std::string path_;
  uint64_t bytesRead_ = 0;
  uint64_t namesOffset_ = 0;
  uint64_t namesSize_ = 0;
};

}  // namespace vexal::awg
