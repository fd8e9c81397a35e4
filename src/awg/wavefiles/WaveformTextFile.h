// Waveform text files (".csv", ".txt"): layout detection and parsing into a signal.
#pragma once

#include "awg/device/AwgDeviceType.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/wavefiles/WaveFileReading.h"

#include <cstdint>

namespace vexal::awg {

class CachedParser;
class Waveform;

namespace detail {
struct CsvExceptionTitle {
  static constexpr const char* text = "CSV Exception";
};
}  // namespace detail

/// A waveform text file that cannot be parsed.
using CsvException = TitledCompilerException<detail::CsvExceptionTitle>;

/// Fills the waveform's signal from its text file, through the file cache:
/// plain numbers with channels in columns or in lines, time and value pairs, or
/// a time column with value columns. Throws CsvException.
///
/// The file is read block by block, twice on a cache miss: once for its
/// content key and its layout, once for its values, which go straight into the
/// signal. So the memory taken is that of the signal; a file whose samples
/// would need more of the device's wave memory than there is, is refused
/// before they are made, and the samples a file gives are asked for
/// (`bounds.beforeSamples`) before they are made. A file whose data lines
/// already give more samples than either holds is refused as soon as they do,
/// without reading it to its end. A file that is not a regular file (a named
/// pipe, a device, a folder) is refused as it is found. A long reading fails
/// when the compilation is cancelled.
void parseWaveformFile(CachedParser& cache, Waveform& waveform, DeviceType type, const ReadBounds& bounds);

}  // namespace vexal::awg
