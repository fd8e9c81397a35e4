// Waveform text files (".csv", ".txt"): layout detection and parsing into a signal.
#pragma once

#include "awg/device/AwgDeviceType.h"
#include "awg/messages/CompilerExceptions.h"

#include <string>
#include <vector>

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
void parseWaveformFile(CachedParser& cache, Waveform& waveform, DeviceType type);
/// The first stage: the data parts of the file's lines; decides the file's
/// layout and sets the waveform's channel count.
std::vector<std::string> readWaveformLines(Waveform& waveform);
/// One plain-format value into the signal at (row, column).
void parseSample(const std::string& text, Waveform& waveform, DeviceType type, size_t row, size_t column);

}  // namespace vexal::awg
