/*
 * Loads the section table of a 32-bit little-endian ELF file through libelf and keeps it in memory
 * for lookups by name. The constructor does all the file work: it checks the file kind, class and
 * byte order, then walks the sections, copying bytes and noting the program and wave sections by
 * index. The file and the libelf descriptor are closed when it ends, so the getters work on the
 * copies alone.
 */
#include "awg/elf/ElfReader.h"

#include "foundation/utilities/RegularFileReader.h"

#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <memory>

namespace vexal::awg {
namespace {

/// Ends the libelf descriptor on every way out.
struct OpenElf {
  Elf* elf = nullptr;
  ~OpenElf() {
    if (elf) elf_end(elf);
  }
};

}  // namespace

// A null list means that the bytes of every section with file contents are copied.
ElfReader::ElfReader(const std::string& path) : ElfReader(path, nullptr) {}

ElfReader::ElfReader(const std::string& path, const std::vector<std::string>& wanted) : ElfReader(path, &wanted) {}

ElfReader::ElfReader(const std::string& path, const std::vector<std::string>* wanted) {
  const std::string invalid = "'" + path + "' is not a valid ELF file";
  // libelf requires this call before elf_begin.
  elf_version(EV_CURRENT);
  RegularFileReader input(path);
  if (input.state() != RegularFileReader::State::open) throw ElfException(invalid);
  // Declared after `input` and so destroyed before it: elf_end runs while the descriptor is still
  // open.
  OpenElf file;
  file.elf = elf_begin(input.descriptor(), ELF_C_READ, nullptr);
  // The kind check turns away archives and plain data, which elf_begin accepts.
  if (!file.elf || elf_kind(file.elf) != ELF_K_ELF) throw ElfException(invalid);
  size_t identSize = 0;
  const char* ident = elf_getident(file.elf, &identSize);
  if (!ident || identSize < EI_NIDENT) throw ElfException(invalid);
  if (ident[EI_CLASS] != ELFCLASS32 || ident[EI_DATA] != ELFDATA2LSB)
    throw ElfException("Unsupported binary file format\n");
  size_t stringIndex = 0;
  if (elf_getshdrstrndx(file.elf, &stringIndex) != 0) throw ElfException(invalid);
  // Starting from null, the walk skips the null section, so index 0 of `sections_` is ELF section
  // 1.
  for (Elf_Scn* scn = elf_nextscn(file.elf, nullptr); scn; scn = elf_nextscn(file.elf, scn)) {
    GElf_Shdr header;
    if (!gelf_getshdr(scn, &header)) throw ElfException(invalid);
    ElfSection section;
    const char* name = elf_strptr(file.elf, stringIndex, header.sh_name);
    section.name = name ? name : "";
    section.type = header.sh_type;
    section.address = static_cast<uint32_t>(header.sh_addr);
    section.size = header.sh_size;
    section.offset = header.sh_offset;
    // A section that is not wanted is still listed with its size and offset; just its data stays
    // empty.
    const bool copied = !wanted || std::find(wanted->begin(), wanted->end(), section.name) != wanted->end();
    if (header.sh_type != SHT_NOBITS && copied)
      for (Elf_Data* data = elf_rawdata(scn, nullptr); data; data = elf_rawdata(scn, data)) {
        const auto* bytes = static_cast<const uint8_t*>(data->d_buf);
        if (bytes) section.data.insert(section.data.end(), bytes, bytes + data->d_size);
      }
    const size_t index = sections_.size();
    if (section.name == ".text") programSection_ = static_cast<int>(index);
    if (section.name.size() >= 3 && section.name.compare(0, 3, ".wf") == 0) waveSections_.push_back(index);
    sections_.push_back(std::move(section));
  }
}

// The reference points into the reader and lasts no longer than it.
const ElfSection& ElfReader::getSection(const std::string& name) const {
  for (const auto& s : sections_)
    if (s.name == name) return s;
  throw ElfException("section '" + name + "' not found");
}

std::string ElfReader::getSectionText(const std::string& name) const {
  const auto& data = getSection(name).data;
  return std::string(data.begin(), data.end());
}

std::vector<uint32_t> ElfReader::getSectionWords(const std::string& name) const {
  const auto& data = getSection(name).data;
  // The division drops an incomplete last word: 10 bytes give 2 words. The bytes 78 56 34 12
  // become 0x12345678.
  std::vector<uint32_t> words(data.size() / 4);
  for (size_t k = 0; k < words.size(); ++k)
    words[k] = uint32_t{data[4 * k]} | uint32_t{data[4 * k + 1]} << 8 | uint32_t{data[4 * k + 2]} << 16 |
               uint32_t{data[4 * k + 3]} << 24;
  return words;
}

}  // namespace vexal::awg
