#include "awg/wavefiles/WaveformTextFile.h"

#include "awg/device/DeviceConstants.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/wavefiles/CachedParser.h"
#include "awg/waveforms/Waveform.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace vexal::awg {
namespace {

bool isTimeSeparator(char c) { return c == ',' || c == ';' || c == '\t'; }
bool isPlainSeparator(char c) { return isTimeSeparator(c) || c == ' '; }

std::vector<std::string> tokens(const std::string& text, bool (*separator)(char)) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    if (separator(c)) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::string trimmed(const std::string& line) {
  const char* space = " \t\r\n\f\v";
  const size_t first = line.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(space) - first + 1);
}

/// A double read from the start of the text; messages 36 and 37 with the line.
double readDouble(const std::string& text, const std::string& path, size_t line) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) throw CsvException(ErrorMessages::format(36, path, line));
  if (errno == ERANGE && std::isinf(value)) throw CsvException(ErrorMessages::format(37, path, line));
  return value;
}

/// Refuses a value that falls outside the sample list sized for the file.
void checkInside(size_t index, const Signal& s, const std::string& path) {
  if (index >= s.samples.size()) throw CsvException(ErrorMessages::format(35, path));
}

void setChannels(Signal& s, size_t channels) {
  const uint8_t last = s.markerBits.empty() ? 0 : s.markerBits.back();
  s.markerBits.resize(channels, last);
  s.channels = static_cast<uint16_t>(channels);
  s.length = channels ? s.samples.size() / channels : 0;
}

void sizeSignal(Signal& s, size_t samples, size_t channels) {
  s.samples.assign(samples, 0.0);
  s.markers.assign(samples, 0);
  s.markerBits.assign(channels, 0);
  s.channels = static_cast<uint16_t>(channels);
  s.placeholder = false;
  s.length = channels ? samples / channels : 0;
}

}  // namespace

std::vector<std::string> readWaveformLines(Waveform& waveform) {
  Waveform::File& file = *waveform.file;
  std::vector<std::string> lines;
  std::ifstream in(file.path, std::ios::binary);
  size_t lineNumber = 0, dataLines = 0, columns = 0, channels = 1, valueColumns = 0;
  double previousTime = 0;
  std::string raw;
  while (std::getline(in, raw)) {
    ++lineNumber;
    const std::string line = trimmed(raw);
    if (line.empty()) continue;
    if (line[0] == '%') {
      if (file.format == 1) continue;
      if (line.find("% Time (s)") != std::string::npos) {
        const auto header = tokens(line, isTimeSeparator);
        if (header.size() >= 3) {
          file.format = 2;
          valueColumns = header.size() - 1;
        } else {
          file.format = 1;
        }
      }
      continue;
    }
    std::string data = line.substr(0, line.find('%'));
    lines.push_back(data);
    ++dataLines;
    if (file.format == 1) {
      const double time = readDouble(data.substr(0, data.find_first_of(",;\t")), file.path, lineNumber);
      if (dataLines > 1 && time < 0 && previousTime > 0) ++channels;
      previousTime = time;
    } else if (file.format == 0) {
      if (dataLines == 1) {
        columns = 1;
        for (size_t k = 0; k < data.size(); ++k)
          if (isPlainSeparator(data[k]) && (k == 0 || !isPlainSeparator(data[k - 1])) && k + 1 != data.size())
            ++columns;
      }
      if (file.integerSamples && data.rfind("0x", 0) != 0 &&
          (data.find('.') != std::string::npos || data.find('e') != std::string::npos))
        file.integerSamples = 0;
    }
  }
  Signal& s = waveform.signal;
  if (file.format == 1) {
    setChannels(s, channels);
  } else if (file.format == 2) {
    setChannels(s, valueColumns);
  } else if (dataLines >= columns) {
    file.columnsAreChannels = 1;
    setChannels(s, columns);
  } else {
    file.columnsAreChannels = 0;
    setChannels(s, dataLines);
  }
  return lines;
}

void parseSample(const std::string& text, Waveform& waveform, DeviceType type, size_t row, size_t column) {
  Signal& s = waveform.signal;
  const std::string& path = waveform.file->path;
  double value = 0;
  uint8_t marker = 0;
  if (waveform.file->integerSamples) {
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 0);
    if (end == text.c_str()) throw CsvException(ErrorMessages::format(36, path, row));
    if (errno == ERANGE || number < 0 || number > 0x7FFFFFFF) throw CsvException(ErrorMessages::format(37, path, row));
    const auto raw = static_cast<uint32_t>(number);
    value = type == DeviceType::BRALOLI || type == DeviceType::BRALOQA
                ? rawSampleToDouble(static_cast<uint16_t>(raw & 0xFFFF))
                : rawSampleShiftedToDouble(raw);
    marker = rawSampleMarkerBits(raw);
  } else {
    value = readDouble(text, path, row);
  }
  const size_t index = row * s.channels + column;
  checkInside(index, s, path);
  s.samples[index] = value;
  s.markers[index] = marker;
  if (column < s.markerBits.size()) s.markerBits[column] |= marker;
}

void parseWaveformFile(CachedParser& cache, Waveform& waveform, DeviceType type) {
  if (!waveform.file) throw CsvException(ErrorMessages::format(223, waveform.name));
  Waveform::File& file = *waveform.file;
  if (file.contentKey.empty()) file.contentKey = cache.getKey(file);
  Signal& s = waveform.signal;
  CachedParser::Result hit = cache.lookup(file.contentKey);
  if (hit.found) {
    s.samples = std::move(hit.samples);
    s.markers = std::move(hit.markers);
    s.markerBits = std::move(hit.markerBits);
    s.channels = static_cast<uint16_t>(s.markerBits.size());
    s.placeholder = false;
    s.length = s.channels ? s.samples.size() / s.channels : 0;
    return;
  }
  const std::vector<std::string> lines = readWaveformLines(waveform);
  const size_t channels = s.channels;
  // A file without data (or whose layout gives no channel) has nothing to play.
  if (channels == 0 || lines.empty()) throw CsvException(ErrorMessages::format(35, file.path));
  if (file.format == 1) {
    sizeSignal(s, lines.size(), channels);
    double previousTime = -1;
    size_t channel = 0, row = 0;
    for (size_t k = 0; k < lines.size(); ++k) {
      const std::string& line = lines[k];
      const size_t split = line.find_first_of(",;\t");
      const std::string valueText = split == std::string::npos ? std::string() : line.substr(split + 1);
      const double value = readDouble(valueText, file.path, k + 1);
      const double time = readDouble(line.substr(0, split), file.path, k + 1);
      if (time < 0 && previousTime > 0) {
        ++channel;
        row = 0;
      }
      previousTime = time;
      const size_t index = row * channels + channel;
      checkInside(index, s, file.path);
      s.samples[index] = value;
      ++row;
    }
  } else if (file.format == 2) {
    sizeSignal(s, lines.size() * channels, channels);
    for (size_t row = 0; row < lines.size(); ++row) {
      const auto parts = tokens(lines[row], isTimeSeparator);
      for (size_t i = 1; i < parts.size(); ++i) {
        const size_t index = row * channels + i - 1;
        if (i - 1 >= channels) throw CsvException(ErrorMessages::format(35, file.path));
        s.samples[index] = readDouble(parts[i], file.path, row + 1);
      }
    }
  } else if (file.columnsAreChannels) {
    sizeSignal(s, lines.size() * channels, channels);
    for (size_t row = 0; row < lines.size(); ++row) {
      const auto parts = tokens(lines[row], isPlainSeparator);
      if (parts.size() != channels) throw CsvException(ErrorMessages::format(35, file.path));
      for (size_t column = 0; column < parts.size(); ++column) parseSample(parts[column], waveform, type, row, column);
    }
  } else {
    const size_t length = tokens(lines.front(), isPlainSeparator).size();
    sizeSignal(s, length * channels, channels);
    for (size_t column = 0; column < lines.size(); ++column) {
      const auto parts = tokens(lines[column], isPlainSeparator);
      if (parts.size() != length) throw CsvException(ErrorMessages::format(35, file.path));
      for (size_t row = 0; row < parts.size(); ++row) parseSample(parts[row], waveform, type, row, column);
    }
  }
  cache.store(file.path, file.contentKey, s.channels, s.markerBits, waveform.playConfig, s.samples, s.markers);
}

}  // namespace vexal::awg
