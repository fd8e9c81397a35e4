// Test helper: the header of a generated 32-bit little-endian ELF image whose section table stands at
// an offset the test chooses, for images made section by section (sparse, or larger than any writer
// makes).
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>

namespace vexal::testing {

/// A header of an executable image whose section table of `count` sections stands at `tableOffset`,
/// its name table at index 1; more sections than the header's field holds are counted in the null
/// section (whose size the caller sets to the count).
inline Elf32_Ehdr sectionTableHeader(uint64_t tableOffset, uint64_t count) {
  Elf32_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS32;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_EXEC;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof(Elf32_Ehdr);
  header.e_shoff = static_cast<Elf32_Off>(tableOffset);
  header.e_shentsize = sizeof(Elf32_Shdr);
  header.e_shnum = count < SHN_LORESERVE ? static_cast<Elf32_Half>(count) : 0;
  header.e_shstrndx = 1;
  return header;
}

}  // namespace vexal::testing
