// How a program image names the AWG cores it is compiled for: the target of its version sections.
#pragma once

#include <cstdint>
#include <string_view>

#include "awg/device/AwgDeviceType.h"

namespace vexal::awg {

/// The section of a program image holding its version words: the compiler's packed version, the
/// target tag, the lowest device bitstream revision the image runs on, and 0; little-endian.
inline constexpr std::string_view kVersionWordsSection = ".version_bin";
inline constexpr std::size_t kVersionWordsBytes = 16;

/// The target of ".version_json": "hollen" for BRALOLI and BRALOQA (and any other value), "istrov"
/// for DORVIK, "jorvan" for FENWYQA and FENWYSG.
std::string_view programTargetName(DeviceType type);

/// The target tag of ".version_bin", four letters in file order: "holn", "istv" or "jorn", as the
/// names above.
std::string_view programTargetTag(DeviceType type);

/// The tag as the version word holds it.
uint32_t programTargetTagWord(DeviceType type);

}  // namespace vexal::awg
