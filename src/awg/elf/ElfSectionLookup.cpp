#include "awg/elf/ElfSectionLookup.h"

#include "foundation/utilities/RegularFileReader.h"

#include <elf.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>

namespace vexal::awg {
namespace {

constexpr std::size_t kHeaderBytes = sizeof(Elf32_Ehdr);
constexpr std::size_t kSectionHeaderBytes = sizeof(Elf32_Shdr);

uint16_t half(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
uint32_t word(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

/// The fields of a section header that a lookup uses.
struct SectionHeader {
  uint32_t name = 0;
  uint32_t type = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t link = 0;
};

SectionHeader sectionHeader(const uint8_t* bytes) {
  return {word(bytes + offsetof(Elf32_Shdr, sh_name)), word(bytes + offsetof(Elf32_Shdr, sh_type)),
          word(bytes + offsetof(Elf32_Shdr, sh_offset)), word(bytes + offsetof(Elf32_Shdr, sh_size)),
          word(bytes + offsetof(Elf32_Shdr, sh_link))};
}

}  // namespace

ElfSectionLookup::ElfSectionLookup(RegularFileReader& file, std::string path) : file_(file), path_(std::move(path)) {}

void ElfSectionLookup::invalid() const { throw ElfException("'" + path_ + "' is not a valid ELF file"); }

void ElfSectionLookup::readAt(uint64_t offset, void* buffer, std::size_t count) {
  if (!file_.readAt(offset, buffer, count)) invalid();
  bytesRead_ += count;
}

std::vector<uint32_t> ElfSectionLookup::namePlaces(std::string_view name, const std::function<void()>& checkpoint) {
  // The name with its zero, looked for in pieces of the table; the bytes at the end of a piece that
  // may begin a place go on with the next piece.
  std::string pattern(name);
  pattern.push_back('\0');
  std::vector<uint32_t> places;
  std::vector<uint8_t> buffer(kPieceBytes + pattern.size());
  uint64_t bufferStart = 0;  // the table offset of the buffer's first byte
  std::size_t held = 0;
  for (uint64_t next = 0; next < namesSize_;) {
    if (checkpoint) checkpoint();
    const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(kPieceBytes, namesSize_ - next));
    readAt(namesOffset_ + next, buffer.data() + held, count);
    held += count;
    next += count;
    for (std::size_t from = 0;;) {
      const void* hit = memmem(buffer.data() + from, held - from, pattern.data(), pattern.size());
      if (hit == nullptr) break;
      const auto at = static_cast<std::size_t>(static_cast<const uint8_t*>(hit) - buffer.data());
      if (places.size() == kMaxNamePlaces)
        throw ElfException("the section name table of '" + path_ + "' holds '" + std::string(name) + "' more than " +
                           std::to_string(kMaxNamePlaces) + " times");
      places.push_back(static_cast<uint32_t>(bufferStart + at));
      from = at + 1;
    }
    const std::size_t kept = std::min(held, pattern.size() - 1);
    std::memmove(buffer.data(), buffer.data() + held - kept, kept);
    bufferStart += held - kept;
    held = kept;
  }
  return places;
}

ElfSectionPlace ElfSectionLookup::find(std::string_view name, const std::function<void()>& checkpoint) {
  const uint64_t fileSize = file_.size();
  if (fileSize < kHeaderBytes) invalid();
  uint8_t header[kHeaderBytes];
  readAt(0, header, sizeof header);
  if (std::memcmp(header, ELFMAG, SELFMAG) != 0) invalid();
  if (header[EI_CLASS] != ELFCLASS32 || header[EI_DATA] != ELFDATA2LSB)
    throw ElfException("Unsupported binary file format\n");
  const std::string notFound = "section '" + std::string(name) + "' not found";
  const uint64_t tableOffset = word(header + offsetof(Elf32_Ehdr, e_shoff));
  if (tableOffset == 0) throw ElfException(notFound);
  if (half(header + offsetof(Elf32_Ehdr, e_shentsize)) != kSectionHeaderBytes) invalid();
  if (tableOffset > fileSize || fileSize - tableOffset < kSectionHeaderBytes) invalid();
  // The count, and the index of the name table, that do not fit the header are in the null section.
  uint64_t count = half(header + offsetof(Elf32_Ehdr, e_shnum));
  uint64_t namesIndex = half(header + offsetof(Elf32_Ehdr, e_shstrndx));
  if (count == 0 || namesIndex == SHN_XINDEX) {
    uint8_t first[kSectionHeaderBytes];
    readAt(tableOffset, first, sizeof first);
    const SectionHeader null = sectionHeader(first);
    if (count == 0) count = null.size;
    if (namesIndex == SHN_XINDEX) namesIndex = null.link;
  }
  // A table the file cannot hold is refused before any of it is read.
  if (count > (fileSize - tableOffset) / kSectionHeaderBytes || namesIndex >= count) invalid();
  if (namesIndex != SHN_UNDEF) {
    uint8_t bytes[kSectionHeaderBytes];
    readAt(tableOffset + namesIndex * kSectionHeaderBytes, bytes, sizeof bytes);
    const SectionHeader names = sectionHeader(bytes);
    // Names come from a string table only, as the reader takes them: another section names none.
    if (names.type == SHT_STRTAB) {
      if (names.offset > fileSize || fileSize - names.offset < names.size) invalid();
      namesOffset_ = names.offset;
      namesSize_ = names.size;
    }
  }
  // The places of the name are found first, so that each section's name is looked up in memory: a
  // read per section, of a table of millions, would take minutes.
  const std::vector<uint32_t> places = namePlaces(name, checkpoint);
  std::optional<ElfSectionPlace> found;
  std::vector<uint8_t> piece(kPieceBytes - kPieceBytes % kSectionHeaderBytes);
  const uint64_t perPiece = piece.size() / kSectionHeaderBytes;
  for (uint64_t index = 1; index < count;) {
    if (checkpoint) checkpoint();
    const uint64_t sections = std::min(perPiece, count - index);
    readAt(tableOffset + index * kSectionHeaderBytes, piece.data(), sections * kSectionHeaderBytes);
    for (uint64_t k = 0; k < sections; ++k) {
      const SectionHeader section = sectionHeader(piece.data() + k * kSectionHeaderBytes);
      if (!std::binary_search(places.begin(), places.end(), section.name)) continue;
      if (found) throw ElfException("'" + path_ + "' holds more than one section named '" + std::string(name) + "'");
      found = ElfSectionPlace{section.type, section.offset, section.size};
    }
    index += sections;
  }
  if (!found) throw ElfException(notFound);
  return *found;
}

}  // namespace vexal::awg
