// Fuzz entry: the ELF reader over any bytes, as it reads the waveform cache's entry files and
// program images from disk, with the section reads that the cache's lookup makes; and the section
// lookup of an upload over the same bytes, which finds what the reader finds.
#include "awg/elf/ElfReader.h"
#include "awg/elf/ElfSectionLookup.h"
#include "awg/fuzz/MemoryFile.h"
#include "foundation/utilities/RegularFileReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>

namespace {

/// The place of the section of that name as the lookup finds it; none when it refuses the image
/// or finds no such section.
std::optional<vexal::awg::ElfSectionPlace> lookUp(const std::string& path, const char* name) {
  vexal::RegularFileReader input(path);
  vexal::awg::ElfSectionLookup lookup(input, path);
  try {
    return lookup.find(name);
  } catch (const vexal::awg::ElfException&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vexal::test::MemoryFile file;
  if (!file.write(data, size)) return 0;
  const char* const looked[] = {".version_bin", ".text", ".data"};
  std::optional<vexal::awg::ElfSectionPlace> places[std::size(looked)];
  for (size_t k = 0; k < std::size(looked); ++k) places[k] = lookUp(file.path(), looked[k]);
  try {
    const vexal::awg::ElfReader reader(file.path());
    volatile size_t sum = 0;
    for (const auto& section : reader.sections()) sum = sum + section.data.size() + section.name.size();
    for (size_t index : reader.waveSections()) sum = sum + reader.sections().at(index).size;
    if (reader.programSection() >= 0) sum = sum + reader.sections().at(reader.programSection()).data.size();
    for (const char* name : {".format", ".file_name", ".channels", ".marker_bits", ".data", ".marker", ".config"}) {
      try {
        sum = sum + reader.getSectionText(name).size() + reader.getSectionWords(name).size();
      } catch (const vexal::awg::ElfException&) {
        // A missing section is the reader's documented answer.
      }
    }
    // A section that both find is the same one.
    for (size_t k = 0; k < std::size(looked); ++k) {
      if (!places[k]) continue;
      try {
        const vexal::awg::ElfSection& section = reader.getSection(looked[k]);
        if (section.offset != places[k]->offset || section.size != places[k]->size || section.type != places[k]->type)
          std::abort();
      } catch (const vexal::awg::ElfException&) {
        // Found by the lookup only: the reader refuses more of a name table's faults.
      }
    }
  } catch (const vexal::awg::ElfException&) {
    // Not an ELF image, or not a 32-bit little-endian one.
  }
  return 0;
}
