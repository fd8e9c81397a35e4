// Fuzz entry: the waveform cache's index file as found on disk, read by a cache opening its
// directory. Whatever the bytes, the cache opens (as an empty cache when the index is unreadable)
// and goes on storing and finding entries.
#include "awg/fuzz/ScratchDirectory.h"
#include "awg/wavefiles/CachedParser.h"

#include <cstddef>
#include <cstdint>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vexal::test::ScratchDirectory directory("vexal_index_fuzz");
  if (directory.path().empty()) return 0;
  {
    std::ofstream index(directory.path() / "index", std::ios::binary | std::ios::trunc);
    index.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  vexal::awg::CachedParser cache(1 << 20, directory.path());
  volatile size_t sum = cache.index().size() + cache.total();
  const vexal::awg::CachedParser::Key key = {1, 2, 3, 4, 5};
  cache.store("a.csv", key, 1, {0}, 0, {0.5, -0.5}, {0, 0});
  sum = sum + cache.lookup(key).samples.size();
  (void)sum;
  return 0;
}
