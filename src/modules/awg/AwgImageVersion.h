// What a program image's version words ask of the device it is uploaded to.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "awg/device/AwgDeviceType.h"

namespace vexal::detail {

/// The version words of an image, as its ".version_bin" section holds them.
using ImageVersionWords = std::array<uint32_t, 4>;

/// The bitstream revision an image whose version words are `words` asks of device `device`, of the
/// AWG family `family`; none when the image asks for none (a revision word of 0 from another compiler
/// version). Throws `QVAPIException`, its text beginning "Cannot upload ELF file <imagePath>", for
/// an image that is not for the family: a fourth word that is not 0, a target tag that names no
/// device type or none of the family's, or, from this compiler's version, a revision this compiler
/// writes for no device type of that tag or for another type than the family (as an image of one
/// device type of a tag for another of it, FENWYQA for FENWYSG, shows).
std::optional<uint32_t> requiredBitstreamRevision(const ImageVersionWords& words, awg::DeviceType family,
                                                  const std::string& imagePath, const std::string& device);

}  // namespace vexal::detail
