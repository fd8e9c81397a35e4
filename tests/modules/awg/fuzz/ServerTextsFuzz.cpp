// Fuzz target: what the AWG module takes from the data server and from images as text and words: a
// device's options, a synchronisation group's member list and ids, and an image's version words.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "modules/awg/AwgDevice.h"
#include "modules/awg/AwgFileNames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexal::detail;
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::string& option : splitDeviceOptions(text))
    if (option.empty() || option.find('\n') != std::string::npos) __builtin_trap();
  (void)istrovMaxElfSize(splitDeviceOptions(text));
  for (const std::string& device : splitNonEmpty(text, ',')) {
    if (device.empty()) __builtin_trap();
    // A plain id stays one file name inside the image folder.
    if (isPlainDeviceId(device) && elfImageName(device, 0, "a.elf").find('/') != std::string::npos) __builtin_trap();
  }
  (void)waveformPaths("/w", text);
  std::vector<uint32_t> words(size / 4);
  if (!words.empty()) std::memcpy(words.data(), data, words.size() * 4);
  (void)minimumBitstreamRevision(words);
  return 0;
}
