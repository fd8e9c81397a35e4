/*
 * Maps a device type to its target's name and four-letter tag through two switches that must group
 * the types alike, and packs that tag into a word.
 */
#include "awg/elf/ProgramTarget.h"

namespace vexal::awg {

std::string_view programTargetName(DeviceType type) {
  switch (type) {
  case DeviceType::DORVIK: return "istrov";
  case DeviceType::FENWYQA:
  case DeviceType::FENWYSG: return "jorvan";
  default: return "hollen";
  }
}

std::string_view programTargetTag(DeviceType type) {
  switch (type) {
  case DeviceType::DORVIK: return "istv";
  case DeviceType::FENWYQA:
  case DeviceType::FENWYSG: return "jorn";
  default: return "holn";
  }
}

uint32_t programTargetTagWord(DeviceType type) {
  const std::string_view tag = programTargetTag(type);
  uint32_t word = 0;
  // The first letter takes the lowest byte, so little-endian storage keeps the letters' order:
  // "holn" gives 0x6E6C6F68.
  for (std::size_t k = 0; k < 4; ++k) word |= uint32_t{static_cast<uint8_t>(tag[k])} << (8 * k);
  return word;
}

}  // namespace vexal::awg
