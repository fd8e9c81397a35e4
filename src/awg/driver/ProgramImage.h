// The two waveform placements of an ELF program image.
#pragma once

#include "awg/device/AWGCompilerConfig.h"

namespace vexal::awg {

class ElfWriter;
class Wavetable;

/// Every used waveform in ascending wave index, each in its own segment at its address.
void writeWavesToElfMapped(const AWGCompilerConfig& config, const Wavetable& wavetable, ElfWriter& writer);
/// The loaded, non-empty used waveforms in ascending address, each segment
/// reaching back over the gap from the previous one.
void writeWavesToElfAbsolute(const AWGCompilerConfig& config, const Wavetable& wavetable, ElfWriter& writer);

}  // namespace vexal::awg
