// Fuzz target: what the AWG module takes from the data server and from images as text and words: a
// device's options, a synchronisation group's member list and ids, and an image's version words.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "modules/awg/AwgDevice.h"
#include "modules/awg/AwgFileNames.h"
#include "modules/awg/AwgImageVersion.h"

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
  ImageVersionWords words{};
  std::memcpy(words.data(), data, std::min(size, sizeof words));
  for (const auto family : vexal::awg::awgDeviceTypes()) {
    try {
      (void)requiredBitstreamRevision(words, family, "/w/a.elf", "dev1");
    } catch (const vexal::QVAPIException&) {
      // An image not for the family is refused with its reason.
    }
  }
  return 0;
}
