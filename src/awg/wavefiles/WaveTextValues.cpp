#include "awg/wavefiles/WaveTextValues.h"

#include "awg/device/DeviceConstants.h"
#include "awg/elf/RawWave.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/wavefiles/WaveformTextFile.h"

#include <cstring>

namespace vexal::awg::wavetext {
namespace {

/// The 16-bit sample of a raw value's word: below the marker bits, which it holds as its low bits
/// (`lowBits`), or above them.
inline int16_t sampleOfWord(bool lowBits, uint32_t word) {
  return static_cast<int16_t>(lowBits ? word & 0xFFFCu : word);
}

/// The largest raw value whose bits the image's word holds: above it, bits would be dropped that the
/// file wrote (65536 would play as 0).
inline uint32_t mostRawValue(bool lowBits) { return lowBits ? 0xFFFFu : 0x3FFFFu; }

/// The height of a raw value without its marker bits, for words of `bits` bits: from the table of
/// every 16-bit word (`Table`), or by the conversion.
template <bool Table>
inline double rawSampleValue(const double* table, bool lowBits, int bits, uint32_t raw) {
  const uint32_t word = lowBits ? raw & 0xFFFF : (raw >> 2) & 0xFFFF;
  if constexpr (Table) return table[word];
  return heightOfSample(sampleOfWord(lowBits, word), bits);
}

}  // namespace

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
  placeSample(readDouble(timeText, path_, row_ + 1), value);
}

void ValueReader::placeSample(double time, double value) {
  noteHeight(value, row_ + 1);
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
    const double value = readDouble(text, path_, row_ + 1);
    noteHeight(value, row_ + 1);
    store(row_ * channels_ + index - 1, value, 0);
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
    if (raw > mostRawValue(type_ == DeviceType::BRALOLI || type_ == DeviceType::BRALOQA))
      throw CsvException(ErrorMessages::format(37, path_, row + 1));
    value = rawSampleValue<false>(nullptr, type_ == DeviceType::BRALOLI || type_ == DeviceType::BRALOQA, rawBits_, raw);
    marker = rawSampleMarkerBits(raw);
  } else {
    value = readDouble(text, path_, row + 1);
    noteHeight(value, row + 1);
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
  for (uint32_t word = 0; word < 0x10000; ++word)
    rawSamples_[word] = heightOfSample(sampleOfWord(lowBits, word), rawBits_);
}

template <bool Integer>
inline bool ValueReader::plainValue(const char* first, const char* last, double& value, uint8_t& marker) const {
  if (!Integer) {
    marker = 0;
    return parseShortDecimal(first, last, value) ||
           parseDouble(std::string_view(first, static_cast<size_t>(last - first)), value) == NumberRead::number;
  }
  uint32_t raw = 0;
  const bool lowBits = type_ == DeviceType::BRALOLI || type_ == DeviceType::BRALOQA;
  // One beyond the word is refused by the token's own reading.
  if (parseRawSample(std::string_view(first, static_cast<size_t>(last - first)), raw) != NumberRead::number ||
      raw > mostRawValue(lowBits))
    return false;
  value = rawSamples_.empty() ? rawSampleValue<false>(nullptr, lowBits, rawBits_, raw)
                              : rawSampleValue<true>(rawSamples_.data(), lowBits, rawBits_, raw);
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
      // The separator after the number ends its decimal form too.
      const char* const decimalEnd = Integer ? nullptr : scanShortDecimal<false>(p, nullptr, value);
      if (at >= signal_.samples.size() || (decimalEnd != q && !plainValue<Integer>(p, q, value, marker))) return p;
      if (!Integer) noteHeight(value, index + 1);
      signal_.samples[at] = value;
      signal_.markers[at] = marker;
      signal_.markerBits[row_] |= marker;
    }
    tokenIndex_ = index + 1;
    p = q + 1;
  }
  return p;
}

template <bool Plain, bool Integer, bool Table>
const char* ValueReader::plainLines(const char* p, const char* end, uint64_t& number) {
  const bool lowBits = type_ == DeviceType::BRALOLI || type_ == DeviceType::BRALOQA;
  const uint32_t mostRaw = mostRawValue(lowBits);
  const uint8_t rawMarkers[4] = {rawSampleMarkerBits(0), rawSampleMarkerBits(1), rawSampleMarkerBits(2),
                                 rawSampleMarkerBits(3)};
  // A time file's line begins with the time, which is not read.
  const uint64_t tokens = Plain ? channels_ : channels_ + 1;
  // The rows sized for the file: a line beyond them goes the other ways, which refuse it.
  const uint64_t rows = signal_.samples.size() / channels_;
  double* const samples = signal_.samples.data();
  uint8_t* const markers = signal_.markers.data();
  uint8_t* const markerBits = signal_.markerBits.data();
  const double* const rawSamples = rawSamples_.data();
  // Converts the number text at `first` into sample `index` (a whole number's marker also into
  // `channel`'s bits): the text's end, or nullptr where it is no number, which ends the run. A sign,
  // a base ("0x"), many digits or trailing text take the full conversion.
  const auto convert = [&](const char* first, uint64_t index, uint64_t channel) -> const char* {
    const char* q = first;
    if constexpr (Integer) {
      uint64_t raw = 0;
      for (unsigned d; (d = static_cast<unsigned>(static_cast<unsigned char>(*q) - '0')) < 10; ++q) raw = raw * 10 + d;
      if (q == first || inNumberText(*q) || q - first > 9) {
        while (inNumberText(*q)) ++q;
        uint32_t parsed = 0;
        if (q == first ||
            parseRawSample(std::string_view(first, static_cast<size_t>(q - first)), parsed) != NumberRead::number)
          return nullptr;
        raw = parsed;
      }
      if (raw > mostRaw) return nullptr;
      samples[index] = rawSampleValue<Table>(rawSamples, lowBits, rawBits_, static_cast<uint32_t>(raw));
      markers[index] = rawMarkers[raw & 3];
      markerBits[channel] |= rawMarkers[raw & 3];
    } else {
      double value = 0;
      q = scanShortDecimal<false>(first, nullptr, value);
      if (!q || inNumberText(*q)) {
        for (q = first; inNumberText(*q);) ++q;
        if (q == first ||
            parseDouble(std::string_view(first, static_cast<size_t>(q - first)), value) != NumberRead::number)
          return nullptr;
      }
      noteHeight(value, index / channels_ + 1);
      samples[index] = value;
      markers[index] = 0;
    }
    return q;
  };
  uint64_t row = row_;
  // A line of one value: what is not a number ends the run (white space and "%" too), as does a
  // line that goes on past it.
  if (Plain && tokens == 1) {
    for (; p != end && row < rows; ++row, ++number) {
      // Lines of one digit, four at a time: each digit is its raw sample.
      if (Integer && end - p >= 8 && p[1] == '\n' && rows - row >= 4) {
        uint64_t word = 0;
        std::memcpy(&word, p, 8);
        const char* next = nullptr;
        if (digitLines(p, end, next) == 4 && next == p + 8) {
          uint8_t marked = 0;
          for (int k = 0; k < 4; ++k) {
            const auto raw = static_cast<unsigned>((word >> (16 * k)) & 0xFF) - '0';
            samples[row + k] = rawSampleValue<Table>(rawSamples, lowBits, rawBits_, raw);
            markers[row + k] = rawMarkers[raw & 3];
            marked |= rawMarkers[raw & 3];
          }
          markerBits[0] |= marked;
          p = next;
          row += 3;
          number += 3;
          continue;
        }
      }
      const char* q = convert(p, row, 0);
      if (!q) break;
      if (*q == '\r') ++q;
      if (*q != '\n') break;
      p = q + 1;
    }
    row_ = row;
    return p;
  }
  // The values of a line, each ending where its number text does: at a separator, or at the line
  // feed that ends every line here. A line where one is no number, or whose count is not the
  // line's, ends the run.
  while (p != end && !isWhite(*p) && *p != '%' && row < rows) {
    const uint64_t at = row * channels_;
    const char* q = p;
    const char* lineEnd = nullptr;
    for (uint64_t k = 0; k != tokens; ++k) {
      const char* const first = q;
      if (!Plain && k == 0) {
        while (inNumberText(*q)) ++q;
        if (q == first) break;
      } else {
        q = convert(first, at + (Integer ? k : (Plain ? k : k - 1)), k);
        if (!q) break;
      }
      const char* const separators = q;
      while (Plain ? isPlainSeparator(*q) : isTimeSeparator(*q)) ++q;
      if (q != separators) continue;
      if (*q == '\r') ++q;
      if (*q == '\n' && k + 1 == tokens) lineEnd = q;
      break;
    }
    if (!lineEnd) break;
    ++row;
    p = lineEnd + 1;
    ++number;
  }
  row_ = row;
  return p;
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
      // The characters after both texts end their decimal forms too.
      double timeRead = 0;
      double valueRead = 0;
      if (scanShortDecimal<false>(p, nullptr, timeRead) == time.data() + time.size() &&
          scanShortDecimal<false>(value, nullptr, valueRead) == q)
        placeSample(timeRead, valueRead);
      else
        timeAndValue(time, std::string_view(value, static_cast<size_t>(q - value)));
      ++row_;
      p = lineEnd + 1;
      ++number;
    }
    return p;
  }
  if (layout_.format == 0 && !layout_.columnsAreChannels) return p;
  if (layout_.format == 2) return plainLines<false, false, false>(p, end, number);
  if (!layout_.integerSamples) return plainLines<true, false, false>(p, end, number);
  return rawSamples_.empty() ? plainLines<true, true, false>(p, end, number)
                             : plainLines<true, true, true>(p, end, number);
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
