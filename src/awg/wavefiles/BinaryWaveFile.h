// Binary waveform files (".bin", ".wave"): 16-bit little-endian samples with two marker bits each.
#pragma once

#include "awg/device/Signal.h"

#include <vector>

namespace vexal::awg {

/// The one-channel signal of a binary waveform file's bytes: each 16-bit word is a sample whose
/// low two bits are its markers; a trailing odd byte is ignored.
Signal decodeBinaryWave(const std::vector<char>& bytes);

}  // namespace vexal::awg
