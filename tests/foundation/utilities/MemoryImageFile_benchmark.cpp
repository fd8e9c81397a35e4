// Throughput of reading a program-sized memory image file.
#include "foundation/utilities/MemoryImageFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A 64 KiB image in 32-bit words, eight per line, with an address line and comments.
std::filesystem::path writeImage() {
  const auto path = std::filesystem::temp_directory_path() / "vexal_memfile_benchmark.mem";
  std::ofstream out(path, std::ios::binary);
  out << "// program image\n@0\n";
  char word[10];
  for (unsigned i = 0; i < 65536 / 4; ++i) {
    std::snprintf(word, sizeof word, "%08X", i * 2654435761u);
    out << word << ((i % 8 == 7) ? "\n" : " ");
  }
  return path;
}

void BM_ParseMemFile(benchmark::State& state) {
  const auto path = writeImage();
  const auto fileSize = static_cast<std::int64_t>(std::filesystem::file_size(path));
  std::vector<std::uint8_t> buffer(65536);
  std::int32_t used = 0;
  for (auto _ : state) {
    const std::int32_t result =
        vexal::parseMemFile(path.c_str(), buffer.data(), static_cast<std::int32_t>(buffer.size()), &used);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(state.iterations() * fileSize);
  std::filesystem::remove(path);
}
BENCHMARK(BM_ParseMemFile);

}  // namespace
