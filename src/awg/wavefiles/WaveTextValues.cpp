#include "awg/wavefiles/WaveTextValues.h"

#include "awg/device/DeviceConstants.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/wavefiles/WaveformTextFile.h"

namespace vexal::awg::wavetext {

void ValueReader::startLine(char c) {
  first_ = false;
  comment_ = c == '%';
  if (comment_) return;
  atLineStart_ = true;
  dataEnded_ = false;
  tokenIndex_ = 0;
  deferred_.reset();
  tokens_.startLine();
  if (layout_.format != 1) return;
  afterSplit_ = false;
  time_.clear();
  value_.clear();
}

void ValueReader::character(char c) {
  atLineStart_ = false;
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

const char* ValueReader::readWhole(const char* p, const char* end, bool lineEnds) {
  if (comment_ || dataEnded_) return end;
  if (layout_.format == 0 && !layout_.columnsAreChannels && !deferred_ && tokens_.idle())
    p = layout_.integerSamples ? channelTokens<true>(p, end) : channelTokens<false>(p, end);
  if (layout_.format != 1) return tokens_.cutWhole(p, end, lineEnds);
  // A time file's line read whole: a time that goes up to the first separator, and a value, which
  // is read up to where its number ends or the data part ends.
  if (!lineEnds || !atLineStart_) return p;
  const char* q = p;
  while (q != end && inNumberText(*q)) ++q;
  if (q == end || !isTimeSeparator(*q)) return p;
  const std::string_view time(p, static_cast<size_t>(q - p));
  for (++q; q != end && isWhite(*q);) ++q;
  const char* const value = q;
  while (q != end && inNumberText(*q)) ++q;
  dataEnded_ = true;
  timeAndValue(time, std::string_view(value, static_cast<size_t>(q - value)));
  ++row_;
  return end;
}

const char* ValueReader::skip(const char* p, const char* end) const {
  if (comment_ || dataEnded_) return end;
  if (layout_.format != 1) return tokens_.skip(p, end);
  static constexpr CharacterSet timeEnd(",;\t%", false);
  if (afterSplit_) return value_.closed() ? skipToComment(p, end) : p;
  return time_.closed() ? skipUntil(p, end, timeEnd) : p;
}

void ValueReader::endData(bool beforeComment) {
  dataEnded_ = true;
  if (layout_.format == 1) {
    timeAndValue(time_.text(), value_.text());
  } else {
    tokens_.finish(beforeComment);
    // A line with another number of values is refused before any of its values.
    if (layout_.format == 0 && tokenIndex_ != expectedTokens()) throw CsvException(ErrorMessages::format(35, path_));
    if (deferred_) throw CsvException(*deferred_);
  }
  ++row_;
}

void ValueReader::timeAndValue(std::string_view timeText, std::string_view valueText) {
  const double value = readDouble(valueText, path_, row_ + 1);
  const double time = readDouble(timeText, path_, row_ + 1);
  if (time < 0 && previousTime_ > 0) {
    ++timeChannel_;
    blockRow_ = 0;
  }
  previousTime_ = time;
  store(blockRow_ * channels_ + timeChannel_, value, 0);
  ++blockRow_;
}

void ValueReader::token(std::string_view text) {
  const uint64_t index = tokenIndex_++;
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

void ValueReader::sample(std::string_view text, uint64_t row, uint64_t column) {
  // The row counts from 1 in the messages, as every line number of the compiler does.
  double value = 0;
  uint8_t marker = 0;
  if (layout_.integerSamples) {
    uint32_t raw = 0;
    switch (parseRawSample(text, raw)) {
    case NumberRead::number: break;
    case NumberRead::none: throw CsvException(ErrorMessages::format(36, path_, row + 1));
    case NumberRead::outOfRange: throw CsvException(ErrorMessages::format(37, path_, row + 1));
    }
    value = type_ == DeviceType::BRALOLI || type_ == DeviceType::BRALOQA
                ? rawSampleToDouble(static_cast<uint16_t>(raw & 0xFFFF))
                : rawSampleShiftedToDouble(raw);
    marker = rawSampleMarkerBits(raw);
  } else {
    value = readDouble(text, path_, row + 1);
  }
  store(row * channels_ + column, value, marker);
  signal_.markerBits[column] |= marker;
}

void ValueReader::store(uint64_t index, double value, uint8_t marker) {
  if (index >= signal_.samples.size()) throw CsvException(ErrorMessages::format(35, path_));
  signal_.samples[index] = value;
  signal_.markers[index] = marker;
}

void ValueReader::makeRawSamples() {
  const bool lowBits = type_ == DeviceType::BRALOLI || type_ == DeviceType::BRALOQA;
  rawSamples_.resize(0x10000);
  for (uint32_t raw = 0; raw < 0x10000; ++raw)
    rawSamples_[raw] = lowBits ? rawSampleToDouble(static_cast<uint16_t>(raw)) : rawSampleShiftedToDouble(raw << 2);
}

template <bool Integer>
bool ValueReader::plainValue(const char* first, const char* last, double& value, uint8_t& marker) const {
  if (!Integer) {
    marker = 0;
    return parseShortDecimal(first, last, value) ||
           parseDouble(std::string_view(first, static_cast<size_t>(last - first)), value) == NumberRead::number;
  }
  uint32_t raw = 0;
  if (*first >= '1' && *first <= '9' && last - first <= 9) {
    for (const char* d = first; d != last; ++d) {
      if (*d < '0' || *d > '9') return false;
      raw = raw * 10 + static_cast<uint32_t>(*d - '0');
    }
  } else if (parseRawSample(std::string_view(first, static_cast<size_t>(last - first)), raw) != NumberRead::number) {
    return false;
  }
  const bool lowBits = type_ == DeviceType::BRALOLI || type_ == DeviceType::BRALOQA;
  value = rawSamples_[lowBits ? raw & 0xFFFF : (raw >> 2) & 0xFFFF];
  marker = rawSampleMarkerBits(raw);
  return true;
}

template <bool Integer>
const char* ValueReader::channelTokens(const char* p, const char* end) {
  while (p != end) {
    const char* q = p;
    while (q != end && inNumberText(*q)) ++q;
    // A token that a separator ends; "," and ";" (white space goes the other ways).
    if (q == p || q == end || (*q != ',' && *q != ';')) return p;
    const uint64_t index = tokenIndex_;
    if (index < layout_.length) {
      const uint64_t at = index * channels_ + row_;
      double value = 0;
      uint8_t marker = 0;
      if (at >= signal_.samples.size() || !plainValue<Integer>(p, q, value, marker)) return p;
      signal_.samples[at] = value;
      signal_.markers[at] = marker;
      signal_.markerBits[row_] |= marker;
    }
    tokenIndex_ = index + 1;
    p = q + 1;
  }
  return p;
}

template <bool Plain, bool Integer>
const char* ValueReader::plainLine(const char* p, double* samples, uint8_t* markers) {
  // A time file's line begins with the time, which is not read.
  const uint64_t tokens = Plain ? channels_ : channels_ + 1;
  for (uint64_t k = 0;; ++k) {
    // The line ends in a line feed, which ends a number text and is no separator.
    const char* const first = p;
    while (inNumberText(*p)) ++p;
    if (p == first || k == tokens) return nullptr;
    if (Plain || k != 0) {
      const uint64_t column = Plain ? k : k - 1;
      double value = 0;
      uint8_t marker = 0;
      if (!plainValue<Integer>(first, p, value, marker)) return nullptr;
      samples[column] = value;
      markers[column] = marker;
      if (Integer) signal_.markerBits[column] |= marker;
    }
    const char* const separators = p;
    while (Plain ? isPlainSeparator(*p) : isTimeSeparator(*p)) ++p;
    if (p != separators) continue;
    if (*p == '\r') ++p;
    return *p == '\n' && k + 1 == tokens ? p : nullptr;
  }
}

const char* ValueReader::wholeLines(const char* p, const char* end, uint64_t& number) {
  if (layout_.format == 1) {
    // as `readWhole` reads a time file's line
    while (p != end && !isWhite(*p) && *p != '%') {
      const char* const lineEnd = findAny<'\n', '\n', '\n', '\n'>(p, end);
      const char* q = p;
      while (inNumberText(*q)) ++q;
      if (!isTimeSeparator(*q)) return p;
      const std::string_view time(p, static_cast<size_t>(q - p));
      for (++q; q != lineEnd && isWhite(*q);) ++q;
      const char* const value = q;
      while (inNumberText(*q)) ++q;
      timeAndValue(time, std::string_view(value, static_cast<size_t>(q - value)));
      ++row_;
      p = lineEnd + 1;
      ++number;
    }
    return p;
  }
  if (layout_.format == 0 && !layout_.columnsAreChannels) return p;
  const char* (ValueReader::*read)(const char*, double*, uint8_t*) =
      layout_.format == 2      ? &ValueReader::plainLine<false, false>
      : layout_.integerSamples ? &ValueReader::plainLine<true, true>
                               : &ValueReader::plainLine<true, false>;
  // The samples of every line the block holds are inside those sized for the file, or the lines go
  // the other ways, which refuse the one beyond.
  while (p != end && !isWhite(*p) && *p != '%' && (row_ + 1) * channels_ <= signal_.samples.size()) {
    const char* const lineEnd =
        (this->*read)(p, signal_.samples.data() + row_ * channels_, signal_.markers.data() + row_ * channels_);
    if (!lineEnd) return p;
    ++row_;
    p = lineEnd + 1;
    ++number;
  }
  return p;
}

void ValueReader::characters(const char* p, const char* end, bool lineEnds) {
  if (p != end && first_) startLine(*p);
  while (p != end) {
    p = readWhole(p, end, lineEnds);
    if (p == end) return;
    character(*p++);
    p = skip(p, end);
  }
}

}  // namespace vexal::awg::wavetext
