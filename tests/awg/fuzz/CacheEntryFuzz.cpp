// Fuzz entry: the waveform cache's entry file as found on disk, read by a lookup of its key. Whatever
// the bytes, the lookup gives a miss or a result whose sizes agree with each other and with the
// entry's record, and never reads more samples than the record says.
#include "awg/fuzz/ScratchDirectory.h"
#include "awg/wavefiles/CachedParser.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vexal::awg::CachedParser;
  static const vexal::test::ScratchDirectory directory("vexal_entry_fuzz");
  if (directory.path().empty()) return 0;
  // The source the seeds' entries name, older than any entry: their entries are not stale.
  static const fs::path source = [] {
    const fs::path path = "/tmp/vexal_cache_entry_fuzz_source.csv";
    std::ofstream(path) << "0.5\n";
    std::error_code ignored;
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365), ignored);
    return path;
  }();
  // An entry of four samples, whose file is then replaced by the input.
  CachedParser cache(1 << 20, directory.path() / "cache");
  const CachedParser::Key key = {1, 2, 3, 4, 5};
  cache.store(source.string(), key, 1, {0}, 0, {0.5, -0.5, 0.25, 1.0}, {0, 1, 2, 3});
  {
    std::ofstream entry(cache.entryPath(key), std::ios::binary | std::ios::trunc);
    entry.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const CachedParser::Result result = cache.lookup(key);
  if (result.found && (result.samples.size() != 4 || result.markers.size() != 4 || result.channels == 0 ||
                       result.markerBits.size() != result.channels))
    std::abort();
  return 0;
}
