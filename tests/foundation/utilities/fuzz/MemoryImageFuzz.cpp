// Fuzz entry: the memory image file reader. The input's rest becomes the file; its first two bytes
// choose the size of the image buffer, which is allocated to exactly that size so that a write past
// it shows under AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/utilities/MemoryImageFile.h"
#include "qvAPIResult.h"

namespace {

const std::string& scratchFile() {
  static const std::string file = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "vexal-memfile-fuzz-XXXXXX").string();
    if (!::mkdtemp(folder.data())) std::abort();
    return folder + "/image.mem";
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t bufferSize = data[0] | (data[1] & 0x7F) << 8;
  {
    std::FILE* file = std::fopen(scratchFile().c_str(), "wb");
    if (!file) std::abort();
    std::fwrite(data + 2, 1, size - 2, file);
    std::fclose(file);
  }
  const auto buffer = std::make_unique<uint8_t[]>(bufferSize == 0 ? 1 : bufferSize);
  int32_t used = -1;
  const int32_t code = vexal::parseMemFile(scratchFile().c_str(), buffer.get(), bufferSize, &used);
  // What the reader reports must describe the buffer it was given.
  if (used < 0 || used > bufferSize) __builtin_trap();
  if (code != QV_SUCCESS && code != QV_ERROR_COMMAND && code != QV_ERROR_LENGTH && code != QV_ERROR_FILE)
    __builtin_trap();
  return 0;
}
