// Reading waveform text files as a stream: their lines, the tokens of a line and the text of a number.
#pragma once

#include "awg/messages/ErrorMessages.h"
#include "awg/wavefiles/WaveFileReading.h"
#include "awg/wavefiles/WaveformTextFile.h"
#include "foundation/utilities/RegularFileReader.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vexal::awg::wavetext {

/// White space as the C conversions and the line trimming know it: space, tab, and line feed to
/// carriage return.
constexpr bool isWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
/// Separators of time files and of header lines.
inline bool isTimeSeparator(char c) { return c == ',' || c == ';' || c == '\t'; }
/// Separators of plain number files.
inline bool isPlainSeparator(char c) { return isTimeSeparator(c) || c == ' '; }

/// A number read from a text (without zero bytes) as the C conversions read it, leading white space
/// skipped, when they read all of the rest; or what keeps it from being one (text after the number
/// among it).
enum class NumberRead { number, none, outOfRange };

/// The powers of ten that a double holds exactly.
inline constexpr double exactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

/// Reads from `p` a decimal number ([sign] digits [point digits] [exponent]) of at most 19
/// significant digits that is exact by one multiplication or division by a power of ten: its value
/// is the one strtod reads from it (one rounding, as strtod rounds). Gives where the number ends, or
/// null for one it does not read (more digits, an exponent without digits, a value the one rounding
/// cannot give). `Bounded`: the text ends at `end`; else a character that no number holds (a line
/// feed) ends it.
template <bool Bounded>
inline const char* scanShortDecimal(const char* p, const char* end, double& value) {
  auto at = [end](const char* q) { return Bounded && q == end ? '\0' : *q; };
  auto digit = [](char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) - '0'); };
  const bool negative = at(p) == '-';
  if (at(p) == '+' || at(p) == '-') ++p;
  uint64_t mantissa = 0;
  int digits = 0;  // significant ones: leading zeros are not
  int scale = 0;
  const char* const first = p;
  while (at(p) == '0') ++p;
  for (unsigned d; (d = digit(at(p))) < 10; ++p, ++digits) mantissa = mantissa * 10 + d;
  bool any = p != first;
  if (at(p) == '.') {
    const char* const fraction = ++p;
    if (digits == 0)
      for (; at(p) == '0'; ++p) --scale;
    for (unsigned d; (d = digit(at(p))) < 10; ++p, ++digits, --scale) mantissa = mantissa * 10 + d;
    any = any || p != fraction;
  }
  if (!any || digits > 19) return nullptr;
  if (at(p) == 'e' || at(p) == 'E') {
    ++p;
    const bool below = at(p) == '-';
    if (at(p) == '+' || at(p) == '-') ++p;
    const char* const exponentDigits = p;
    int exponent = 0;
    for (unsigned d; (d = digit(at(p))) < 10 && exponent < 10000; ++p) exponent = exponent * 10 + static_cast<int>(d);
    if (p == exponentDigits || digit(at(p)) < 10) return nullptr;
    scale += below ? -exponent : exponent;
  }
  if (mantissa > (uint64_t{1} << 53)) return nullptr;
  const double exact = static_cast<double>(mantissa);
  if (mantissa == 0 || scale == 0)
    value = exact;
  else if (scale < 0 && scale >= -22)
    value = exact / exactPowersOfTen[-scale];
  else if (scale > 0 && scale <= 22)
    value = exact * exactPowersOfTen[scale];
  else
    return nullptr;
  if (negative) value = -value;
  return p;
}

/// The double of a text that is one decimal number and nothing else, as `scanShortDecimal` reads
/// it: the value strtod reads from it. False for every other text (to the full conversion).
bool parseShortDecimal(const char* p, const char* end, double& value);
/// The double that strtod reads from the text when it reads all of it: the decimal forms by a
/// conversion made for them, the rare others (hexadecimal, infinities, not a number, values beyond
/// the range) by strtod itself. `outOfRange` for a value that is not finite (beyond the range of a
/// double, an infinity or not a number): no sample can play it; `none` for a text that holds more
/// than the number.
NumberRead parseDouble(std::string_view text, double& value);
/// The integer that strtoll reads from the text, when it reads all of it, in base 16 after "0x" and
/// in base 10 otherwise (leading zeros too), held to the raw samples 0 to 0x7FFFFFFF: `outOfRange`
/// for a negative one and one beyond.
NumberRead parseRawSample(std::string_view text, uint32_t& value);

/// A double read from the text; message 36 without a number (or with text after it), 37 for one that
/// is not finite (beyond the range of a double, an infinity or not a number): no sample can play it.
double readDouble(std::string_view text, const std::string& path, uint64_t line);

/// The part of a token that the number conversions read: from its first character that is not
/// white space up to the first one that ends every number (white space, ',', ';' or a zero byte).
/// What follows is trailing text, which the conversions ignore, so it is not kept; a long text is
/// kept only while the number in it may still go on.
class NumberText {
 public:
  void clear();
  void add(char c);
  std::string_view text() const { return text_; }
  /// No character added from now on changes the text.
  bool closed() const { return closed_; }

 private:
  std::string text_;
  bool started_ = false;
  bool closed_ = false;
  /// Texts up to this long are kept whole; beyond, a text is looked at whenever it has doubled.
  static constexpr size_t firstCheck_ = 4096;
  size_t nextCheck_ = firstCheck_;
};

/// A set of characters, looked up by table: the characters that end a run of skipped ones.
class CharacterSet {
 public:
  /// The characters of `characters`, and white space too when `white`.
  constexpr CharacterSet(const char* characters, bool white) : members_{} {
    for (; *characters; ++characters) members_[static_cast<unsigned char>(*characters)] = true;
    for (unsigned c = 0; white && c < 256; ++c) members_[c] = members_[c] || isWhite(static_cast<char>(c));
  }
  constexpr bool has(char c) const { return members_[static_cast<unsigned char>(c)]; }

 private:
  bool members_[256];
};

/// The first position from `p` on whose character is in `stop`, or `end`. No set holds the zero
/// byte, and the holes of a sparse file read as runs of them: those pass a word at a time.
inline const char* skipUntil(const char* p, const char* end, const CharacterSet& stop) {
  for (;;) {
    uint64_t word = 0;
    while (end - p >= 8 && (std::memcpy(&word, p, 8), word == 0)) p += 8;
    if (p == end || stop.has(*p)) return p;
    ++p;
  }
}

/// The first position from `p` on whose character is one of the four given, or `end`: eight
/// characters at a time.
template <char A, char B, char C, char D>
inline const char* findAny(const char* p, const char* end) {
  // Short lines end within the first few characters: those are looked at one by one.
  static constexpr char characters[] = {A, B, C, D, '\0'};
  static constexpr CharacterSet stop(characters, false);
  for (const char* const first = end - p > 12 ? p + 12 : end; p != first; ++p)
    if (stop.has(*p)) return p;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    auto zeroBytes = [](uint64_t x) { return (x - ones) & ~x & highs; };
    for (uint64_t word = 0; end - p >= 8; p += 8) {
      std::memcpy(&word, p, 8);
      const uint64_t found = zeroBytes(word ^ (ones * static_cast<unsigned char>(A))) |
                             zeroBytes(word ^ (ones * static_cast<unsigned char>(B))) |
                             zeroBytes(word ^ (ones * static_cast<unsigned char>(C))) |
                             zeroBytes(word ^ (ones * static_cast<unsigned char>(D)));
      // The lowest flag is exact (a borrow only flags bytes above a match): the first match.
      if (found) return p + std::countr_zero(found) / 8;
    }
  }
  while (p != end && *p != A && *p != B && *p != C && *p != D) ++p;
  return p;
}

/// The lines of digits that the eight characters from `p` (the start of a line) hold whole: each a
/// run of digits ended by a line feed, none empty, the eighth character a digit of the next line or
/// a line feed. Gives how many (up to four; 0 where the eight characters hold anything else, or
/// `end` is nearer), and in `next` where the line after the last of them starts.
inline unsigned digitLines(const char* p, const char* end, const char*& next) {
  if constexpr (std::endian::native != std::endian::little) return 0;
  if (end - p < 8) return 0;
  uint64_t word = 0;
  std::memcpy(&word, p, 8);
  constexpr uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  // Below 0x80 in every byte, the sums of each byte stay within it: its top bit says it is at
  // least '0', at least past '9', or not a line feed.
  if (word & highs) return 0;
  const uint64_t digits = (word + ones * (0x80 - '0')) & ~(word + ones * (0x80 - '9' - 1)) & highs;
  const uint64_t feeds = ~((word ^ (ones * '\n')) + ones * 0x7F) & highs;
  if ((digits | feeds) != highs || feeds == 0 || (feeds & ((feeds << 8) | 0x80)) != 0) return 0;
  next = p + (63 - std::countl_zero(feeds)) / 8 + 1;
  // The flags moved to the low bit of their bytes, summed into the top byte.
  return static_cast<unsigned>(((feeds >> 7) * ones) >> 56);
}

/// The first "%" from `p` on, or `end`.
inline const char* skipToComment(const char* p, const char* end) {
  const void* found = std::memchr(p, '%', static_cast<size_t>(end - p));
  return found ? static_cast<const char*>(found) : end;
}

/// What ends a token of a plain file, and of a time file: separators, white space and "%".
inline constexpr CharacterSet plainTokenEnd(",; \t%", true);
inline constexpr CharacterSet timeTokenEnd(",;\t%", true);

/// The characters that go on a number text: all but white space, ",", ";", "%" and the zero byte.
inline constexpr CharacterSet numberTextEnd(",;%", true);
inline bool inNumberText(char c) { return c != '\0' && !numberTextEnd.has(c); }

/// Cuts the data part of a line into tokens at the separators, while its characters come one by
/// one, as the whole trimmed line would be cut with empty tokens dropped: a token of white space
/// only counts when more than white space follows it in the line. `Emit` takes the number text of
/// each token in order, an empty one for a token of white space only. Whole tokens can also be cut
/// at once from a piece of the line that holds them (`cutWhole`).
template <class Emit>
class TokenCutter {
 public:
  /// Cuts at the separators of time files, or (`plain`) at those of plain number files.
  TokenCutter(bool plain, Emit emit) : plain_(plain), emit_(std::move(emit)) {}

  void startLine() {
    inToken_ = false;
    blankTokens_ = 0;
  }
  void add(char c) {
    const bool white = isWhite(c);
    if (plain_ ? isPlainSeparator(c) : isTimeSeparator(c)) {
      if (inToken_ && filled_ && !emitted_) emit_(number_.text());
      if (inToken_ && !filled_) ++blankTokens_;
      inToken_ = false;
      if (!white) confirmBlankTokens();
      return;
    }
    if (!white) confirmBlankTokens();
    if (!inToken_) {
      inToken_ = true;
      filled_ = false;
      emitted_ = false;
      number_.clear();
    }
    filled_ = filled_ || !white;
    number_.add(c);
    // A token whose number has ended is what it will be: it goes on at once, so that a value that
    // fails need not wait for the end of a long token.
    if (filled_ && !emitted_ && number_.closed()) {
      emitted_ = true;
      emit_(number_.text());
    }
  }
  /// Cuts the whole tokens from `p` on at once while they are plain: separators, and tokens whose
  /// characters all go on the number text (in a time file with spaces around them), each ending at
  /// a separator, or at the line's end where the piece reaches it (`lineEnds`; a carriage return
  /// before it too). Gives where it stopped: from there the characters go one by one (`add`).
  const char* cutWhole(const char* p, const char* end, bool lineEnds) {
    if (inToken_ || blankTokens_ != 0) return p;
    auto separator = [this](char c) { return plain_ ? isPlainSeparator(c) : isTimeSeparator(c); };
    while (p != end) {
      if (separator(*p)) {
        ++p;
        continue;
      }
      const char* q = p;
      while (!plain_ && q != end && *q == ' ') ++q;
      const char* const first = q;
      while (q != end && inNumberText(*q)) ++q;
      if (q == first) return p;
      const char* const last = q;
      while (!plain_ && q != end && *q == ' ') ++q;
      if (q == end ? !lineEnds : !separator(*q) && !(lineEnds && *q == '\r' && q + 1 == end)) return p;
      emit_(std::string_view(first, static_cast<size_t>(last - first)));
      p = q;
    }
    return p;
  }
  /// No token is begun: the next character begins one or is a separator.
  bool idle() const { return !inToken_ && blankTokens_ == 0; }
  /// Past the characters from `p` on that leave the cutter as it is: those inside a token whose
  /// number text has ended, up to the next separator, white space or "%".
  const char* skip(const char* p, const char* end) const {
    if (!inToken_ || !filled_ || !number_.closed()) return p;
    return skipUntil(p, end, plain_ ? plainTokenEnd : timeTokenEnd);
  }
  /// At the end of the data part; `beforeComment` when a "%" ends it, so that what precedes it
  /// is inside the trimmed line.
  void finish(bool beforeComment) {
    if (beforeComment) {
      confirmBlankTokens();
      if (inToken_ && !emitted_) emit_(filled_ ? number_.text() : std::string_view());
    } else if (inToken_ && filled_ && !emitted_) {
      emit_(number_.text());
    }
    inToken_ = false;
    blankTokens_ = 0;
  }

 private:
  void confirmBlankTokens() {
    for (; blankTokens_ > 0; --blankTokens_) emit_(std::string_view());
  }

  bool plain_;
  Emit emit_;
  NumberText number_;
  bool inToken_ = false;
  bool filled_ = false;       ///< the token holds more than white space
  bool emitted_ = false;      ///< the token has gone on already
  uint64_t blankTokens_ = 0;  ///< tokens of white space only, waiting for the line to go on
};

/// The memory a file is read into, a block at a time: made once for both readings of a file, as
/// large as the file where it is smaller, and not cleared first (only what a read gives is looked at).
class ReadBlock {
 public:
  ReadBlock(size_t bytes, uint64_t fileSize)
      : size_(std::max<size_t>(std::min<uint64_t>(bytes, fileSize + 1), 1)),
        data_(new char[size_]) {}
  char* data() { return data_.get(); }
  size_t size() const { return size_; }

 private:
  size_t size_;
  std::unique_ptr<char[]> data_;
};

/// Hands the blocks of a file to `blocks(data, size)`, reading it block by block (into `block`)
/// from the start. A reading that the compilation's cancellation ends fails with CsvException.
template <class Blocks>
void readBlocks(RegularFileReader& file, const std::string& path, Blocks&& blocks, const ReadBounds& bounds,
                ReadBlock& block) {
  if (!file.rewind()) throw CsvException(ErrorMessages::format(217, path));
  for (uint64_t read = 0, asked = 0;; read += block.size()) {
    if (cancelledAfter(bounds, read, asked)) throw CsvException(cancelledMessage(path));
    if (bounds.beforeBlock) bounds.beforeBlock(read);
    const std::ptrdiff_t n = file.read(block.data(), block.size());
    if (n < 0) throw CsvException(ErrorMessages::format(217, path));
    if (n == 0) return;
    blocks(block.data(), static_cast<size_t>(n));
  }
}

/// Makes every carriage return of a block that no line feed follows a line feed, in place: some
/// programs end their lines with a carriage return alone. `lastWasReturn` carries, from one block
/// to the next, whether the previous block ended in a carriage return so changed: the line feed
/// that may begin this block then ends the same line, and becomes white space (which a line may
/// begin with), so that lines are numbered as "\r\n" numbers them. The bytes of the file as read
/// (its content key) are taken before.
inline void endLinesAtLoneReturns(char* p, char* end, bool& lastWasReturn) {
  if (p != end && lastWasReturn && *p == '\n') *p = ' ';
  lastWasReturn = false;
  for (;;) {
    p = static_cast<char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
    if (!p) return;
    if (p + 1 == end) {
      *p = '\n';
      lastWasReturn = true;
      return;
    }
    if (p[1] != '\n') *p = '\n';
    ++p;
  }
}

/// Hands the lines of a file to a handler, reading it block by block (into `block`) from
/// the start (a line ends at a line feed, at a carriage return and line feed, or at a carriage
/// return alone): `handler.line(number)` before the first character of a line that is not white space,
/// `handler.characters(begin, end, lineEnds)` for that one and every one after it up to the line's
/// end (trailing white space included), in one or more pieces (`lineEnds` for the one that reaches
/// the end), and `handler.endLine()` at its end; or, where the handler has it,
/// `handler.wholeLine(begin, end, number)` in their place for a line that a block holds whole, when
/// it takes the line (true). Where the handler has `handler.wholeLines(begin, end, number)`, the
/// whole lines of a block (each ending in a line feed, up to `end`) go to it first: it takes as many
/// as it can at once, counts them in `number`, and gives where it stopped, at the start of a line that
/// goes the other ways. Lines of white space only are left out; line
/// numbers count every line from 1. Each block read is also given to `blocks(data, size)`. A
/// reading that the compilation's cancellation ends fails with CsvException.
template <class Handler, class Blocks>
void readLines(RegularFileReader& file, const std::string& path, Handler& handler, Blocks&& blocks,
               const ReadBounds& bounds, ReadBlock& block) {
  uint64_t lineNumber = 1;
  bool started = false;
  bool lastWasReturn = false;
  readBlocks(
      file, path,
      [&](char* data, size_t n) {
        blocks(static_cast<const char*>(data), n);
        endLinesAtLoneReturns(data, data + n, lastWasReturn);
        const char* p = data;
        const char* const end = p + n;
        const auto* const lastLineFeed = static_cast<const char*>(::memrchr(p, '\n', n));
        const char* const wholeEnd = lastLineFeed ? lastLineFeed + 1 : p;
        while (p != end) {
          if constexpr (requires { handler.wholeLines(p, wholeEnd, lineNumber); }) {
            if (!started && p < wholeEnd) {
              p = handler.wholeLines(p, wholeEnd, lineNumber);
              if (p == end) break;
            }
          }
          if (!started) {
            if (*p == '\n') ++lineNumber;
            if (isWhite(*p)) {
              ++p;
              continue;
            }
          }
          const auto* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
          if (!started) {
            // A line the block holds whole may be taken at once.
            if constexpr (requires { handler.wholeLine(p, lineEnd, lineNumber); }) {
              if (lineEnd && handler.wholeLine(p, lineEnd, lineNumber)) {
                ++lineNumber;
                p = lineEnd + 1;
                continue;
              }
            }
            started = true;
            handler.line(lineNumber);
          }
          handler.characters(p, lineEnd ? lineEnd : end, lineEnd != nullptr);
          if (!lineEnd) break;
          handler.endLine();
          started = false;
          ++lineNumber;
          p = lineEnd + 1;
        }
      },
      bounds, block);
  if (started) handler.endLine();
}

}  // namespace vexal::awg::wavetext
