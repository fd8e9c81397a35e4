// Fuzz entry: the ELF reader over any bytes, as it reads the waveform cache's entry files and
// program images from disk, with the section reads that the cache's lookup makes.
#include "awg/elf/ElfReader.h"
#include "awg/fuzz/MemoryFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vexal::test::MemoryFile file;
  if (!file.write(data, size)) return 0;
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
  } catch (const vexal::awg::ElfException&) {
    // Not an ELF image, or not a 32-bit little-endian one.
  }
  return 0;
}
