// Cost of looking a section up in the image an upload checks, for the largest section tables a device
// can hold.
//
// Goal: an image of 240 MiB and one of 2 GiB (the memory of a DORVIK core with the option "ME"), whose
// section table fills them and whose names change at every section, in a name table of more than 1 MiB,
// are looked through within seconds: BM_LookUpAmongAlternatingNames/<MiB> reads the name table once
// and the section table once, in pieces, and finds the section missing. (Reading a name where each
// section points took 8.2 s at 240 MiB and 62 s at 2 GiB.) The image is written once per size into a
// folder of the system's temporary folder (2 GiB of disk), read through the page cache as far as
// memory holds it, and removed at the end; "bytes_per_second" is the image's bytes per second.
//
// Run: build/tests/awg/awg_elf_benchmarks --benchmark_filter=BM_LookUpAmongAlternatingNames
#include "awg/elf/ElfSectionLookup.h"
#include "awg/elf/SectionTableImage.h"
#include "foundation/utilities/RegularFileReader.h"

#include <benchmark/benchmark.h>
#include <elf.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

/// The folder of the images, removed with the process's static objects.
struct ImageFolder {
  fs::path path = fs::temp_directory_path() / ("vexal_elf_lookup_benchmark_" + std::to_string(::getpid()));
  ImageFolder() { fs::create_directories(path); }
  ~ImageFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

/// An image of `mebibytes` MiB: its header, a section table to just before a name table of 1 MiB and
/// 4 KiB at its end, the sections named ".shstrtab" and ".other" in turn, none ".version_bin".
fs::path alternatingImage(uint64_t mebibytes) {
  static const ImageFolder folder;
  static std::map<uint64_t, fs::path> made;
  if (auto it = made.find(mebibytes); it != made.end()) return it->second;
  const fs::path path = folder.path / ("alternating_" + std::to_string(mebibytes) + ".elf");
  const uint64_t fileBytes = mebibytes << 20;
  const uint64_t namesBytes = (1 << 20) + 4096;
  const uint64_t tableOffset = 64;
  const uint64_t count = (fileBytes - tableOffset - namesBytes) / sizeof(Elf32_Shdr);
  const uint64_t namesOffset = tableOffset + count * sizeof(Elf32_Shdr);
  const Elf32_Ehdr header = vexal::testing::sectionTableHeader(tableOffset, count);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(&header), sizeof header);
  file.seekp(static_cast<std::streamoff>(tableOffset));
  std::vector<Elf32_Shdr> block(1 << 16);
  for (uint64_t index = 0; index < count;) {
    const uint64_t n = std::min<uint64_t>(block.size(), count - index);
    for (uint64_t k = 0; k < n; ++k) {
      Elf32_Shdr& section = block[k];
      section = Elf32_Shdr{};
      section.sh_name = (index + k) % 2 == 0 ? 14 : 24;
      section.sh_type = SHT_PROGBITS;
      if (index + k == 0) {
        section = Elf32_Shdr{};
        section.sh_size = static_cast<Elf32_Word>(count);  // more sections than the header's field holds
      } else if (index + k == 1) {
        section.sh_type = SHT_STRTAB;
        section.sh_offset = static_cast<Elf32_Off>(namesOffset);
        section.sh_size = static_cast<Elf32_Word>(namesBytes);
      }
    }
    file.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n * sizeof(Elf32_Shdr)));
    index += n;
  }
  std::string names(namesBytes, '\0');
  const char text[] = "\0.version_bin\0.shstrtab\0.other";
  std::memcpy(names.data() + 0, text, sizeof text);
  names.replace(1, 12, ".version_biX");  // the table holds no ".version_bin"
  file.write(names.data(), static_cast<std::streamsize>(names.size()));
  file.close();
  made[mebibytes] = path;
  return path;
}

void BM_LookUpAmongAlternatingNames(benchmark::State& state) {
  const auto mebibytes = static_cast<uint64_t>(state.range(0));
  const fs::path path = alternatingImage(mebibytes);
  for (auto _ : state) {
    vexal::RegularFileReader file(path);
    vexal::awg::ElfSectionLookup lookup(file, path.string());
    try {
      lookup.find(".version_bin");
      state.SkipWithError("the image has no section of that name");
    } catch (const vexal::awg::ElfException&) {
      // Not found: the whole table was looked through.
    }
    benchmark::DoNotOptimize(lookup.bytesRead());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (mebibytes << 20)));
}
BENCHMARK(BM_LookUpAmongAlternatingNames)->Arg(240)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
