// Fuzz entry: arbitrary bytes as the content of a user compensation file, read as the impedance module
// loads it into an image for the instrument; the image's own length words must describe it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/Exceptions.h"
#include "impedance/UserCompensationFile.h"

namespace {

uint32_t word(const std::vector<uint8_t>& image, std::size_t offset) {
  if (offset + 4 > image.size()) std::abort();
  uint32_t value;
  std::memcpy(&value, image.data() + offset, sizeof value);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexal::UserCompensation compensation;
  try {
    compensation = vexal::readUserCompensation(std::vector<uint8_t>(data, data + size), "dev1000");
  } catch (const vexal::QVException&) {
    return 0;
  }
  const std::vector<uint8_t>& image = compensation.image;
  if (image.empty()) {
    if (!compensation.data.traces.empty()) std::abort();
    return 0;
  }
  if (word(image, 0) != image.size() || word(image, 16) != compensation.data.traces.size()) std::abort();
  // Follow the records from the end of the header to the end of the image.
  std::size_t at = word(image, 8) + 8;
  for (std::size_t i = 0; i < compensation.data.traces.size(); ++i) {
    const std::size_t end = word(image, at);
    if (end <= at || end > image.size()) std::abort();
    at = end;
  }
  if (at != image.size()) std::abort();
  return 0;
}
