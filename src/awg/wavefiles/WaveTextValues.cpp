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
