#include "awg/wavefiles/WaveformTextFile.h"

#include "awg/device/DeviceConstants.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/wavefiles/CachedParser.h"
#include "awg/wavefiles/WaveFileErrors.h"
#include "awg/wavefiles/WaveTextStream.h"
#include "awg/waveforms/Waveform.h"
#include "foundation/utilities/RegularFileReader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace vexal::awg {
namespace {
using wavetext::isPlainSeparator;
using wavetext::isTimeSeparator;
using wavetext::isWhite;
using wavetext::NumberText;

/// A double read from the start of the text; message 36 without a number, 37 for one that is not
/// finite (beyond the range of a double, an infinity or not a number): no sample can play it.
double readDouble(const std::string& text, const std::string& path, uint64_t line) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) throw CsvException(ErrorMessages::format(36, path, line));
  if (!std::isfinite(value)) throw CsvException(ErrorMessages::format(37, path, line));
  return value;
}

/// What the first reading of a file finds out: its layout, its channels and their length.
struct Layout {
  uint32_t format = 0;
  uint32_t columnsAreChannels = 1;
  uint32_t integerSamples = 1;
  uint64_t dataLines = 0;
  uint64_t channels = 0;
  uint64_t length = 0;
  uint64_t firstLineTokens = 0;  ///< the length of a plain file whose lines are channels
};

/// A count of tokens or of separator runs over a line's characters: what it was at the line's last
/// character that is not white space is kept, since the trimmed line ends there.
template <class State>
struct TrimmedCount {
  State live;
  State atLastText;
  void start() { live = atLastText = State{}; }
  void mark(char c) {
    if (!isWhite(c)) atLastText = live;
  }
};

/// Tokens between separators, empty ones dropped.
struct TokenCount {
  uint64_t count = 0;
  bool inToken = false;
  void add(char c, bool (*separator)(char)) {
    if (!separator(c)) {
      inToken = true;
      return;
    }
    if (inToken) ++count;
    inToken = false;
  }
  uint64_t total() const { return count + (inToken ? 1 : 0); }
};

/// Runs of plain separators; a run that begins at the last character is not counted.
struct SeparatorRuns {
  uint64_t runs = 0;
  bool inRun = false;
  bool lastBegan = false;
  void add(char c) {
    const bool separator = isPlainSeparator(c);
    lastBegan = separator && !inRun;
    if (lastBegan) ++runs;
    inRun = separator;
  }
  uint64_t counted() const { return runs - (lastBegan ? 1 : 0); }
};

/// The first reading: lines and their kinds, the layout's header, the data lines' count, and of a
/// plain file its columns and whether its numbers are integers.
class LayoutScanner {
 public:
  LayoutScanner(const std::string& path, const DeviceConstants& constants, uint64_t waveMemoryBytes)
      : path_(path),
        constants_(constants),
        waveMemoryBytes_(waveMemoryBytes) {}

  void line(uint64_t number) {
    lineNumber_ = number;
    first_ = true;
  }

  void characters(const char* p, const char* end) {
    while (p != end) {
      character(*p++);
      p = skip(p, end);
    }
  }

  void character(char c) {
    if (first_) startLine(c);
    switch (kind_) {
    case Kind::ignored: return;
    case Kind::comment:
      if (matched_ < header_.size()) matched_ = c == header_[matched_] ? matched_ + 1 : c == header_[0] ? 1 : 0;
      headerTokens_.live.add(c, isTimeSeparator);
      headerTokens_.mark(c);
      return;
    case Kind::data:
      if (dataEnded_) return;
      if (c == '%') {
        endData(true);
        return;
      }
      dataCharacter(c);
      return;
    }
  }

  void endLine() {
    if (kind_ == Kind::comment && matched_ == header_.size()) {
      const uint64_t tokens = headerTokens_.atLastText.total();
      layout_.format = tokens >= 3 ? 2 : 1;
      if (tokens >= 3) valueColumns_ = tokens - 1;
    }
    if (kind_ == Kind::data && !dataEnded_) endData(false);
  }

  /// The layout, once every line has been seen; refuses a file without channels and one whose
  /// samples cannot fit into the wave memory.
  Layout finish() {
    Layout l = layout_;
    if (l.format == 1) {
      l.channels = timeChannels_;
      l.length = l.dataLines / l.channels;
    } else if (l.format == 2) {
      l.channels = valueColumns_;
      l.length = l.dataLines;
    } else if (l.dataLines >= columns_) {
      l.columnsAreChannels = 1;
      l.channels = columns_;
      l.length = l.dataLines;
    } else {
      l.columnsAreChannels = 0;
      l.channels = l.dataLines;
      l.length = l.firstLineTokens;
    }
    // A file without data (or whose layout gives no channel) has nothing to play, and a signal
    // holds at most 65535 channels.
    if (l.channels == 0 || l.dataLines == 0 || l.channels > 0xFFFF)
      throw CsvException(ErrorMessages::format(35, path_));
    if (!fitsWaveMemory(l.channels, l.length, constants_, waveMemoryBytes_))
      throw CsvException(tooLargeMessage(path_, waveMemoryBytes_));
    return l;
  }

 private:
  enum class Kind { comment, ignored, data };

  /// Past the characters from `p` on that cannot change what is found, given the one before.
  const char* skip(const char* p, const char* end) const {
    using wavetext::skipToComment;
    using wavetext::skipUntil;
    static constexpr wavetext::CharacterSet timeEnd(",;\t%", false);
    static constexpr wavetext::CharacterSet checkEnd("%.e", false);
    static constexpr wavetext::CharacterSet textEnd(",;%", true);
    static constexpr wavetext::CharacterSet checkedTextEnd(",;%.e", true);
    if (kind_ == Kind::ignored || (kind_ == Kind::data && dataEnded_)) return end;
    if (kind_ == Kind::comment) return p;
    if (layout_.format == 2 || (layout_.format == 1 && timeRead_)) return skipToComment(p, end);
    if (layout_.format == 1) return time_.closed() ? skipUntil(p, end, timeEnd) : p;
    // A plain file's characters count for the first line's columns and for the integer check.
    if (dataPosition_ < 2) return p;
    const bool checking = layout_.integerSamples && !dotOrExponent_;
    if (layout_.dataLines > 1) return checking ? skipUntil(p, end, checkEnd) : skipToComment(p, end);
    // On the first line, text after text changes nothing.
    if (textEnd.has(p[-1])) return p;
    return skipUntil(p, end, checking ? checkedTextEnd : textEnd);
  }

  void startLine(char c) {
    first_ = false;
    if (c == '%') {
      kind_ = layout_.format == 1 ? Kind::ignored : Kind::comment;
      matched_ = 0;
      headerTokens_.start();
      return;
    }
    kind_ = Kind::data;
    dataEnded_ = false;
    ++layout_.dataLines;
    // Every layout takes at least a byte of wave memory per data line: a file with more lines
    // than that is refused without reading it to its end.
    if (layout_.dataLines > waveMemoryBytes_) throw CsvException(tooLargeMessage(path_, waveMemoryBytes_));
    dataPosition_ = 0;
    startsWithHex_ = false;
    dotOrExponent_ = false;
    time_.clear();
    timeRead_ = false;
    firstLineRuns_.start();
    firstLineTokens_.start();
  }

  void dataCharacter(char c) {
    if (layout_.format == 1) {
      if (timeRead_) return;
      if (isTimeSeparator(c)) {
        readTime();
        return;
      }
      time_.add(c);
    } else if (layout_.format == 0) {
      if (layout_.dataLines == 1) {
        firstLineRuns_.live.add(c);
        firstLineRuns_.mark(c);
        firstLineTokens_.live.add(c, isPlainSeparator);
        firstLineTokens_.mark(c);
      }
      if (dataPosition_ < 2) startsWithHex_ = dataPosition_ == 0 ? c == '0' : startsWithHex_ && c == 'x';
      dotOrExponent_ = dotOrExponent_ || c == '.' || c == 'e';
      ++dataPosition_;
    }
  }

  /// At the end of the data part; `beforeComment` when a "%" ends it inside the line, so that its
  /// white space at the end is part of it.
  void endData(bool beforeComment) {
    dataEnded_ = true;
    if (layout_.format == 1) {
      if (!timeRead_) readTime();
    } else if (layout_.format == 0) {
      if (layout_.dataLines == 1) {
        const SeparatorRuns& runs = beforeComment ? firstLineRuns_.live : firstLineRuns_.atLastText;
        const TokenCount& tokens = beforeComment ? firstLineTokens_.live : firstLineTokens_.atLastText;
        columns_ = 1 + runs.counted();
        layout_.firstLineTokens = tokens.total();
      }
      if (layout_.integerSamples && !(startsWithHex_ && dataPosition_ >= 2) && dotOrExponent_)
        layout_.integerSamples = 0;
    }
  }

  /// A data line whose time is below 0 while the one before was above 0 starts a channel.
  void readTime() {
    timeRead_ = true;
    const double time = readDouble(time_.text(), path_, lineNumber_);
    if (layout_.dataLines > 1 && time < 0 && previousTime_ > 0) ++timeChannels_;
    previousTime_ = time;
  }

  const std::string& path_;
  const DeviceConstants& constants_;
  const uint64_t waveMemoryBytes_;
  static inline const std::string header_ = "% Time (s)";
  Layout layout_;
  uint64_t lineNumber_ = 0;
  bool first_ = false;
  Kind kind_ = Kind::ignored;
  // a comment line
  size_t matched_ = 0;  ///< characters of the time header matched so far
  TrimmedCount<TokenCount> headerTokens_;
  uint64_t valueColumns_ = 0;
  // a data line
  bool dataEnded_ = false;
  uint64_t dataPosition_ = 0;
  bool startsWithHex_ = false;
  bool dotOrExponent_ = false;
  NumberText time_;
  bool timeRead_ = false;
  double previousTime_ = 0;
  uint64_t timeChannels_ = 1;
  TrimmedCount<SeparatorRuns> firstLineRuns_;
  TrimmedCount<TokenCount> firstLineTokens_;
  uint64_t columns_ = 0;
};

/// The second reading: the values of the data lines, straight into the signal sized by the layout.
class ValueReader {
 public:
  ValueReader(Waveform& waveform, const Layout& layout, DeviceType type)
      : signal_(waveform.signal),
        path_(waveform.file->path),
        layout_(layout),
        type_(type),
        channels_(layout.channels),
        tokens_(layout.format != 2, TokenSink{this}) {}

  void line(uint64_t) { first_ = true; }

  void characters(const char* p, const char* end) {
    while (p != end) {
      character(*p++);
      p = skip(p, end);
    }
  }

  void character(char c) {
    if (first_) {
      first_ = false;
      comment_ = c == '%';
      if (comment_) return;
      dataEnded_ = false;
      tokenIndex_ = 0;
      deferred_.reset();
      tokens_.startLine();
      afterSplit_ = false;
      time_.clear();
      value_.clear();
    }
    if (comment_ || dataEnded_) return;
    if (c == '%') {
      endData(true);
      return;
    }
    if (layout_.format != 1) {
      tokens_.add(c);
    } else if (afterSplit_) {
      value_.add(c);
    } else if (isTimeSeparator(c)) {
      afterSplit_ = true;
    } else {
      time_.add(c);
    }
  }

  void endLine() {
    if (!comment_ && !dataEnded_) endData(false);
  }

 private:
  /// Past the characters from `p` on that cannot change a value or a count.
  const char* skip(const char* p, const char* end) const {
    if (comment_ || dataEnded_) return end;
    if (layout_.format != 1) return tokens_.skip(p, end);
    static constexpr wavetext::CharacterSet timeEnd(",;\t%", false);
    if (afterSplit_) return value_.closed() ? wavetext::skipToComment(p, end) : p;
    return time_.closed() ? wavetext::skipUntil(p, end, timeEnd) : p;
  }

  void endData(bool beforeComment) {
    dataEnded_ = true;
    if (layout_.format == 1) {
      timeAndValue();
    } else {
      tokens_.finish(beforeComment);
      // A line with another number of values is refused before any of its values.
      if (layout_.format == 0 && tokenIndex_ != expectedTokens()) throw CsvException(ErrorMessages::format(35, path_));
      if (deferred_) throw CsvException(*deferred_);
    }
    ++row_;
  }

  void timeAndValue() {
    const double value = readDouble(value_.text(), path_, row_ + 1);
    const double time = readDouble(time_.text(), path_, row_ + 1);
    if (time < 0 && previousTime_ > 0) {
      ++timeChannel_;
      blockRow_ = 0;
    }
    previousTime_ = time;
    store(blockRow_ * channels_ + timeChannel_, value, 0);
    ++blockRow_;
  }

  void token(const NumberText* number) {
    const uint64_t index = tokenIndex_++;
    const std::string blank;
    const std::string& text = number ? number->text() : blank;
    if (layout_.format == 2) {
      if (index == 0) return;  // the time, not read
      if (index - 1 >= channels_) throw CsvException(ErrorMessages::format(35, path_));
      store(row_ * channels_ + index - 1, readDouble(text, path_, row_ + 1), 0);
      return;
    }
    if (deferred_) return;
    const bool byColumns = layout_.columnsAreChannels;
    const uint64_t row = byColumns ? row_ : index;
    const uint64_t column = byColumns ? index : row_;
    if (byColumns ? index >= channels_ : index >= layout_.length) return;
    try {
      sample(text, row, column);
    } catch (const CsvException& e) {
      // The first line's count is known from the first reading: when it is the one expected, the
      // line fails with this value without being read to its end.
      if (row_ == 0 && layout_.firstLineTokens == expectedTokens()) throw;
      deferred_ = e.message();
    }
  }

  /// The values each line of a plain file holds.
  uint64_t expectedTokens() const { return layout_.columnsAreChannels ? channels_ : layout_.length; }

  /// One plain value at (row, column): a raw integer sample with its marker bits, or a number.
  void sample(const std::string& text, uint64_t row, uint64_t column) {
    double value = 0;
    uint8_t marker = 0;
    if (layout_.integerSamples) {
      errno = 0;
      char* end = nullptr;
      const long long number = std::strtoll(text.c_str(), &end, 0);
      if (end == text.c_str()) throw CsvException(ErrorMessages::format(36, path_, row));
      if (errno == ERANGE || number < 0 || number > 0x7FFFFFFF)
        throw CsvException(ErrorMessages::format(37, path_, row));
      const auto raw = static_cast<uint32_t>(number);
      value = type_ == DeviceType::BRALOLI || type_ == DeviceType::BRALOQA
                  ? rawSampleToDouble(static_cast<uint16_t>(raw & 0xFFFF))
                  : rawSampleShiftedToDouble(raw);
      marker = rawSampleMarkerBits(raw);
    } else {
      value = readDouble(text, path_, row);
    }
    store(row * channels_ + column, value, marker);
    signal_.markerBits[column] |= marker;
  }

  /// A value outside the sample list sized for the file is refused.
  void store(uint64_t index, double value, uint8_t marker) {
    if (index >= signal_.samples.size()) throw CsvException(ErrorMessages::format(35, path_));
    signal_.samples[index] = value;
    signal_.markers[index] = marker;
  }

  /// Hands the tokens the cutter finds to `token`.
  struct TokenSink {
    ValueReader* reader;
    void operator()(const NumberText* number) const { reader->token(number); }
  };

  Signal& signal_;
  const std::string& path_;
  const Layout& layout_;
  const DeviceType type_;
  const uint64_t channels_;
  wavetext::TokenCutter<TokenSink> tokens_;
  bool first_ = false;
  bool comment_ = false;
  bool dataEnded_ = false;
  uint64_t row_ = 0;  ///< data lines read
  uint64_t tokenIndex_ = 0;
  std::optional<std::string> deferred_;  ///< the first value of the line that failed
  // time and value pairs
  bool afterSplit_ = false;
  NumberText time_;
  NumberText value_;
  double previousTime_ = -1;
  uint64_t timeChannel_ = 0;
  uint64_t blockRow_ = 0;
};

/// The signal's samples and markers for the layout, zero-filled, with room for the padding the
/// wavetable gives the length later, so that it grows in place.
void sizeSignal(Signal& s, const Layout& layout, const DeviceConstants& constants) {
  const uint64_t samples = layout.format == 1 ? layout.dataLines : layout.length * layout.channels;
  const uint64_t room = std::max(samples, paddedWaveLength(layout.length, constants) * layout.channels);
  s.samples.clear();
  s.markers.clear();
  s.samples.reserve(room);
  s.markers.reserve(room);
  s.samples.resize(samples, 0.0);
  s.markers.resize(samples, 0);
  s.markerBits.assign(layout.channels, 0);
  s.channels = static_cast<uint16_t>(layout.channels);
  s.placeholder = false;
  s.length = layout.length;
}

}  // namespace

void parseWaveformFile(CachedParser& cache, Waveform& waveform, DeviceType type, uint64_t waveMemoryBytes,
                       const ReadCancelled& cancelled) {
  if (!waveform.file) throw CsvException(ErrorMessages::format(223, waveform.name));
  Waveform::File& file = *waveform.file;
  const DeviceConstants constants = getDeviceConstants(type);
  RegularFileReader reader(file.path);
  if (reader.state() == RegularFileReader::State::notRegularFile) throw CsvException(notRegularFileMessage(file.path));
  // A file that cannot be opened reads as having no lines.
  const bool readable = reader.state() == RegularFileReader::State::open;

  // One reading gives the content key and the layout.
  LayoutScanner scanner(file.path, constants, waveMemoryBytes);
  const bool keyed = file.contentKey.empty() && cache.enabled();
  CachedParser::KeyBuilder key;
  if (readable) {
    if (keyed)
      wavetext::readLines(
          reader, file.path, scanner, [&key](const char* data, size_t size) { key.add(data, size); }, cancelled);
    else
      wavetext::readLines(
          reader, file.path, scanner, [](const char*, size_t) {}, cancelled);
  }
  if (keyed) file.contentKey = key.finish();

  Signal& s = waveform.signal;
  CachedParser::Result hit = cache.lookup(file.contentKey);
  if (hit.found) {
    const uint64_t channels = hit.markerBits.size();
    if (!fitsWaveMemory(channels, channels ? hit.samples.size() / channels : 0, constants, waveMemoryBytes))
      throw CsvException(tooLargeMessage(file.path, waveMemoryBytes));
    s.samples = std::move(hit.samples);
    s.markers = std::move(hit.markers);
    s.markerBits = std::move(hit.markerBits);
    s.channels = static_cast<uint16_t>(s.markerBits.size());
    s.placeholder = false;
    s.length = s.channels ? s.samples.size() / s.channels : 0;
    return;
  }
  const Layout layout = scanner.finish();
  file.format = layout.format;
  file.columnsAreChannels = layout.columnsAreChannels;
  file.integerSamples = layout.integerSamples;
  sizeSignal(s, layout, constants);
  ValueReader values(waveform, layout, type);
  wavetext::readLines(
      reader, file.path, values, [](const char*, size_t) {}, cancelled);
  cache.store(file.path, file.contentKey, s.channels, s.markerBits, waveform.playConfig, s.samples, s.markers);
}

}  // namespace vexal::awg
