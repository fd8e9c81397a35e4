#include "awg/wavefiles/WaveTextLayout.h"

#include "awg/messages/ErrorMessages.h"
#include "awg/wavefiles/WaveFileReading.h"
#include "awg/wavefiles/WaveformTextFile.h"

#include <algorithm>
#include <cstdint>

namespace vexal::awg::wavetext {
namespace {

/// The most channels a signal holds.
constexpr uint64_t mostChannels = 0xFFFF;

/// A character that makes a number a height: a point or an exponent, in either case ("5E-1" is
/// written by C's "%E" and by many instruments and spreadsheets).
constexpr bool heightMark(char c) { return c == '.' || c == 'e' || c == 'E'; }

}  // namespace

LayoutScanner::LayoutScanner(const std::string& path, const DeviceConstants& constants, const ReadBounds& bounds)
    : path_(path),
      constants_(constants),
      bounds_(bounds) {
  // Every layout takes at least a byte of wave memory per data line. Past the lines that the
  // channels of a time file may leave out of their length (each channel is as long as the data
  // lines divided by the channels), each data line is a sample of every layout, in the wave memory
  // and among the samples the compilation holds.
  const uint64_t memory = bounds.waveMemoryBytes;
  const uint64_t bits = std::max<uint64_t>(constants.bitsPerSample, 1);
  const uint64_t samples = memory > UINT64_MAX / 8 ? UINT64_MAX / bits : memory * 8 / bits;
  mostDataLines_ = std::min(memory, mostChannels + std::min(samples, UINT64_MAX - mostChannels));
  // Without anyone to ask, no line is one at which the samples are asked for.
  nextAsked_ = bounds.beforeSamples ? 2 * (mostChannels + 1) : UINT64_MAX;
}

void LayoutScanner::boundDataLines() {
  const uint64_t lines = layout_.dataLines;
  if (lines > mostDataLines_) throw CsvException(tooLargeMessage(path_, bounds_.waveMemoryBytes));
  if (lines < nextAsked_) return;
  nextAsked_ += mostChannels + 1;
  bounds_.beforeSamples(lines - mostChannels);
}

void LayoutScanner::character(char c) {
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

void LayoutScanner::endLine() {
  if (kind_ == Kind::comment && matched_ == header_.size()) {
    const uint64_t tokens = headerTokens_.atLastText.total();
    layout_.format = tokens >= 3 ? 2 : 1;
    if (tokens >= 3) valueColumns_ = tokens - 1;
  }
  if (kind_ == Kind::data && !dataEnded_) endData(false);
}

TextLayout LayoutScanner::finish() {
  TextLayout l = layout_;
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
  if (l.channels == 0 || l.dataLines == 0 || l.channels > mostChannels)
    throw CsvException(ErrorMessages::format(35, path_));
  if (!fitsWaveMemory(l.channels, l.length, constants_, bounds_.waveMemoryBytes))
    throw CsvException(tooLargeMessage(path_, bounds_.waveMemoryBytes));
  return l;
}

const char* LayoutScanner::skip(const char* p, const char* end) const {
  static constexpr CharacterSet timeEnd(",;\t%", false);
  static constexpr CharacterSet checkEnd("%.eE", false);
  static constexpr CharacterSet textEnd(",;%", true);
  static constexpr CharacterSet checkedTextEnd(",;%.eE", true);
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

void LayoutScanner::startLine(char c) {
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
  // A file with more lines than fit is refused without reading it to its end.
  boundDataLines();
  dataPosition_ = 0;
  startsWithHex_ = false;
  dotOrExponent_ = false;
  time_.clear();
  timeRead_ = false;
  firstLineRuns_.start();
  firstLineTokens_.start();
}

void LayoutScanner::dataCharacter(char c) {
  if (layout_.format == 1) {
    if (timeRead_) return;
    if (isTimeSeparator(c)) {
      readTime(time_.text());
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
    dotOrExponent_ = dotOrExponent_ || heightMark(c);
    ++dataPosition_;
  }
}

void LayoutScanner::endData(bool beforeComment) {
  dataEnded_ = true;
  if (layout_.format == 1) {
    if (!timeRead_) readTime(time_.text());
  } else if (layout_.format == 0) {
    if (layout_.dataLines == 1) {
      const SeparatorRuns& runs = beforeComment ? firstLineRuns_.live : firstLineRuns_.atLastText;
      const TokenCount& tokens = beforeComment ? firstLineTokens_.live : firstLineTokens_.atLastText;
      columns_ = 1 + runs.counted();
      layout_.firstLineTokens = tokens.total();
    }
    if (layout_.integerSamples && !(startsWithHex_ && dataPosition_ >= 2) && dotOrExponent_) layout_.integerSamples = 0;
  }
}

void LayoutScanner::readTime(std::string_view text) { placeTime(readDouble(text, path_, lineNumber_)); }

void LayoutScanner::placeTime(double time) {
  timeRead_ = true;
  if (layout_.dataLines > 1 && time < 0 && previousTime_ > 0) ++timeChannels_;
  previousTime_ = time;
}

bool LayoutScanner::wholeLine(const char* p, const char* end, uint64_t number) {
  if (*p == '%' || layout_.dataLines == 0) return false;
  lineNumber_ = number;
  ++layout_.dataLines;
  boundDataLines();
  if (layout_.format == 1) {
    // The time's number text ends where the time does, at a separator, or where the data part does.
    const char* q = p;
    while (q != end && inNumberText(*q)) ++q;
    readTime(std::string_view(p, static_cast<size_t>(q - p)));
  } else if (layout_.format == 0 && layout_.integerSamples) {
    // The data part ends before a "%"; one that begins with "0x" stays integer.
    const char* q = p;
    bool dotOrExponent = false;
    for (; q != end && *q != '%'; ++q) dotOrExponent = dotOrExponent || heightMark(*q);
    const bool hexadecimal = q - p >= 2 && p[0] == '0' && p[1] == 'x';
    if (!hexadecimal && dotOrExponent) layout_.integerSamples = 0;
  }
  return true;
}

const char* LayoutScanner::firstLineText(const char* p, const char* end) {
  if (kind_ != Kind::data || dataEnded_ || layout_.format != 0 || layout_.dataLines != 1 || dataPosition_ < 2) return p;
  SeparatorRuns runs = firstLineRuns_.live;
  TokenCount tokens = firstLineTokens_.live;
  bool dotOrExponent = dotOrExponent_;
  const char* const first = p;
  // Within a run of other text only the first character changes the counts.
  static constexpr CharacterSet stops(",;%.eE", true);
  while (p != end) {
    const char* const run = p;
    while (p != end && !stops.has(*p) && *p != '\0') ++p;
    if (p != run) {
      runs.lastBegan = runs.inRun = false;
      tokens.inToken = true;
    }
    if (p == end || isWhite(*p) || *p == '%' || *p == '\0') break;
    const bool separator = *p == ',' || *p == ';';
    runs.lastBegan = separator && !runs.inRun;
    runs.runs += runs.lastBegan ? 1 : 0;
    runs.inRun = separator;
    tokens.count += separator && tokens.inToken ? 1 : 0;
    tokens.inToken = !separator;
    dotOrExponent = dotOrExponent || !separator;
    ++p;
  }
  // None of them is white space: the counts at the last text are the live ones.
  if (p == first) return p;
  firstLineRuns_.live = firstLineRuns_.atLastText = runs;
  firstLineTokens_.live = firstLineTokens_.atLastText = tokens;
  dotOrExponent_ = dotOrExponent;
  dataPosition_ += static_cast<uint64_t>(p - first);
  return p;
}

const char* LayoutScanner::wholeLines(const char* p, const char* end, uint64_t& number) {
  if (layout_.dataLines == 0) return p;
  // Each line is counted when it is taken, which refuses a file as soon as it is too large; the
  // integer check looks for a "." or an exponent before the data part's end, unless it begins with "0x".
  static constexpr CharacterSet lineEndOrFraction("\n%.eE", false);
  if (layout_.format == 0 || layout_.format == 2) {
    const bool checking = layout_.format == 0 && layout_.integerSamples;
    bool integer = true;
    uint64_t lines = layout_.dataLines;
    // Lines of digits of up to three characters are taken several at a time, after a line of up to
    // three characters (and at the start), while eight characters hold two lines or more: longer
    // ones gain nothing so.
    bool afterShortLine = true;
    static constexpr CharacterSet notData("%", true);
    while (p != end && !notData.has(*p)) {
      // Up to four lines of digits in the next eight characters, while none of them is one at
      // which the file is refused or its samples are asked for: they hold no fraction.
      const char* next = nullptr;
      const unsigned taken = afterShortLine ? digitLines(p, end, next) : 0;
      if (taken != 0 && lines + taken < nextAsked_ && lines + taken <= mostDataLines_) {
        lines += taken;
        number += taken;
        p = next;
        afterShortLine = taken >= 2;
        continue;
      }
      if (++lines > mostDataLines_ || lines >= nextAsked_) {
        layout_.dataLines = lines;
        boundDataLines();
      }
      const char* q = p;
      if (checking && integer) {
        while (!lineEndOrFraction.has(*q)) ++q;
        if (heightMark(*q) && !(q - p >= 2 && p[0] == '0' && p[1] == 'x')) integer = false;
      }
      if (*q != '\n') q = findAny<'\n', '\n', '\n', '\n'>(q, end);
      afterShortLine = q - p <= 3;
      p = q + 1;
      ++number;
    }
    layout_.dataLines = lines;
    if (!integer) layout_.integerSamples = 0;
    return p;
  }
  while (p != end && !isWhite(*p) && *p != '%') {
    if (++layout_.dataLines > mostDataLines_ || layout_.dataLines >= nextAsked_) boundDataLines();
    const char* q = p;
    if (layout_.format == 1) {
      lineNumber_ = number;
      while (inNumberText(*q)) ++q;
      // The character after the time's text ends its decimal form too.
      double time = 0;
      if (scanShortDecimal<false>(p, nullptr, time) == q)
        placeTime(time);
      else
        readTime(std::string_view(p, static_cast<size_t>(q - p)));
    } else if (layout_.format == 0 && layout_.integerSamples) {
      while (!lineEndOrFraction.has(*q)) ++q;
      if (heightMark(*q) && !(q - p >= 2 && p[0] == '0' && p[1] == 'x')) layout_.integerSamples = 0;
    }
    p = (*q == '\n' ? q : findAny<'\n', '\n', '\n', '\n'>(q, end)) + 1;
    ++number;
  }
  return p;
}

void LayoutScanner::characters(const char* p, const char* end, bool lineEnds) {
  if (p != end && first_) {
    startLine(*p);
    // The time of a time file's line that holds it whole before the first separator: read at once.
    if (kind_ == Kind::data && layout_.format == 1 && lineEnds) {
      const char* q = p;
      while (q != end && inNumberText(*q)) ++q;
      if (q != end && isTimeSeparator(*q)) {
        readTime(std::string_view(p, static_cast<size_t>(q - p)));
        p = skip(q + 1, end);
      }
    }
  }
  while (p != end) {
    p = firstLineText(p, end);
    if (p == end) return;
    character(*p++);
    p = skip(p, end);
  }
}

}  // namespace vexal::awg::wavetext
