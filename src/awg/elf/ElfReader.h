// Reading ELF images: the 32-bit little-endian check and sections by name.
#pragma once

#include "awg/elf/ElfException.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vexal::awg {

/// One section of an ELF file, with a copy of its bytes (none for SHT_NOBITS,
/// nor for a section the reader was not asked for).
struct ElfSection {
  std::string name;
  uint32_t type = 0;
  uint32_t address = 0;
  uint64_t size = 0;
  uint64_t offset = 0;  ///< where its bytes begin in the file
  std::vector<uint8_t> data;
};

/// An ELF file read whole: refuses anything but ELFCLASS32 little-endian and
/// finds its program section (".text") and wave sections (".wf…").
class ElfReader {
 public:
  /// Throws ElfException "'<path>' is not a valid ELF file" or "Unsupported binary file format\n".
  /// Only a regular file is read: anything else (a named pipe) is not a valid ELF file, found
  /// without waiting for it.
  explicit ElfReader(const std::string& path);
  /// The same, copying the bytes of the named sections only: a reader of a few small sections
  /// does not copy a large one, which it may read from the file at its offset.
  ElfReader(const std::string& path, const std::vector<std::string>& wanted);

  /// The first section of that name; ElfException "section '<name>' not found".
  const ElfSection& getSection(const std::string& name) const;
  std::vector<uint8_t> getSectionBytes(const std::string& name) const { return getSection(name).data; }
  std::string getSectionText(const std::string& name) const;
  /// The whole 32-bit little-endian words of a section (a trailing part is dropped).
  std::vector<uint32_t> getSectionWords(const std::string& name) const;

  const std::vector<ElfSection>& sections() const { return sections_; }
  /// Index of the ".text" section in sections(), or -1.
  int programSection() const { return programSection_; }
  /// Indices of the sections whose names begin with ".wf".
  const std::vector<size_t>& waveSections() const { return waveSections_; }

 private:
  ElfReader(const std::string& path, const std::vector<std::string>* wanted);

  std::vector<ElfSection> sections_;
  int programSection_ = -1;
  std::vector<size_t> waveSections_;
};

}  // namespace vexal::awg
