// The first reading of a waveform text file: its layout, found line by line without keeping lines.
#pragma once

#include "awg/device/DeviceConstants.h"
#include "awg/wavefiles/WaveFileReading.h"
#include "awg/wavefiles/WaveTextStream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexal::awg::wavetext {

/// What the first reading of a file finds out: its layout, its channels and their length.
struct TextLayout {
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
  LayoutScanner(const std::string& path, const DeviceConstants& constants, const ReadBounds& bounds);

  void line(uint64_t number) {
    lineNumber_ = number;
    first_ = true;
  }

  void characters(const char* p, const char* end, bool lineEnds);

  /// A data line after the first, from its first character that is not white space to its end,
  /// taken at once: what it adds to the count, the integer check and the time files' channels is
  /// found without going through its characters one by one. False for the lines it leaves to them.
  bool wholeLine(const char* p, const char* end, uint64_t number);

  /// Data lines after the first, each from its first character (neither white space nor "%") to
  /// its line feed, taken at once as `wholeLine` takes them, up to the first other line: where that
  /// begins. `number` counts the lines taken.
  const char* wholeLines(const char* p, const char* end, uint64_t& number);

  void endLine();

  /// The layout, once every line has been seen; refuses a file without channels and one whose
  /// samples cannot fit into the wave memory.
  TextLayout finish();

 private:
  enum class Kind { comment, ignored, data };

  void character(char c);

  /// Past the characters from `p` on of a plain file's first data line that are text or the
  /// separators "," and ";", counted at once as `character` counts them one by one.
  const char* firstLineText(const char* p, const char* end);

  /// Past the characters from `p` on that cannot change what is found, given the one before.
  const char* skip(const char* p, const char* end) const;

  void startLine(char c);

  void dataCharacter(char c);

  /// At the end of the data part; `beforeComment` when a "%" ends it inside the line, so that its
  /// white space at the end is part of it.
  void endData(bool beforeComment);

  /// A data line whose time is below 0 while the one before was above 0 starts a channel.
  void readTime(std::string_view text);
  /// The time of a data line, read.
  void placeTime(double time);

  /// Refuses the file once its data lines so far give more samples than the wave memory holds, or
  /// than the compilation may hold, whatever layout the rest of the file gives them.
  void boundDataLines();

  const std::string& path_;
  const DeviceConstants& constants_;
  const ReadBounds& bounds_;
  /// The most data lines the wave memory leaves room for in any layout.
  uint64_t mostDataLines_ = 0;
  /// Data lines at which the samples they give are next asked for.
  uint64_t nextAsked_ = 0;
  static inline const std::string header_ = "% Time (s)";
  TextLayout layout_;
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

}  // namespace vexal::awg::wavetext
