// The second reading of a waveform text file: its values, straight into the signal the layout sized.
#pragma once

#include "awg/device/AwgDeviceType.h"
#include "awg/device/Signal.h"
#include "awg/wavefiles/WaveTextLayout.h"
#include "awg/wavefiles/WaveTextStream.h"
#include "awg/waveforms/Waveform.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexal::awg::wavetext {

/// The second reading: the values of the data lines, straight into the signal sized by the layout.
class ValueReader {
 public:
  /// Raw samples are read as heights for the words of an image of `format` (`rawReadingBits`).
  ValueReader(Waveform& waveform, const TextLayout& layout, DeviceType type, SampleFormat format)
      : signal_(waveform.signal),
        path_(waveform.file->path),
        layout_(layout),
        type_(type),
        rawBits_(rawReadingBits(format)),
        channels_(layout.channels),
        tokens_(layout.format != 2, TokenSink{this}) {
    // The table pays for itself once the file gives more samples than it has words.
    if (layout.integerSamples && layout.format == 0 && layout.length * layout.channels >= 0x10000) makeRawSamples();
  }

  void line(uint64_t) { first_ = true; }

  void characters(const char* p, const char* end, bool lineEnds);

  /// Data lines from `p` on, each from its first character to its line feed, taken at once while
  /// they are plain (for files whose lines are rows): lines of values that are all numbers, as many as
  /// a line holds, between runs of separators and before the line's end (a carriage return too), and
  /// the lines of time and value pairs. Where they stop, at the start of a line that goes the other
  /// ways, it reads as before: whatever is wrong with it, it fails there with the same message.
  /// `number` counts the lines taken.
  const char* wholeLines(const char* p, const char* end, uint64_t& number);

  void endLine() {
    if (!comment_ && !dataEnded_) endData(false);
  }

  /// The line (counted from 1, as a value's message counts it) of the first height beyond full
  /// scale; 0 when there is none.
  uint64_t lineBeyondFullScale() const { return beyondLine_; }

 private:
  void makeRawSamples();
  /// At a data line's first character `c`: a comment, or the start of the data.
  void startLine(char c);
  /// One character of the line after its first one.
  void character(char c);
  /// Past the characters from `p` on that cannot change a value or a count.
  const char* skip(const char* p, const char* end) const;
  /// Past the characters from `p` on that are read at once, as whole tokens or as the whole pair of
  /// a time file's line: where the characters must go one by one.
  const char* readWhole(const char* p, const char* end, bool lineEnds);

  void endData(bool beforeComment);

  void timeAndValue(std::string_view time, std::string_view value);
  /// The value of a time and value pair into its channel: a time below 0 after one above 0 starts
  /// the next channel.
  void placeSample(double time, double value);

  void token(std::string_view text);

  /// The values each line of a plain file holds.
  uint64_t expectedTokens() const { return layout_.columnsAreChannels ? channels_ : layout_.length; }

  /// One plain value at (row, column): a raw integer sample with its marker bits, or a number.
  void sample(std::string_view text, uint64_t row, uint64_t column);

  /// The plain data lines from `p` on (each line from its first character) whose values are all
  /// numbers, as many as a line must hold: their samples, up to the first other line, where it stops.
  /// The values of that line stored so far are stored again alike when it goes the other ways.
  /// `Table`: whole numbers take their samples from the table of every word.
  template <bool Plain, bool Integer, bool Table>
  const char* plainLines(const char* p, const char* end, uint64_t& number);
  /// The value of a plain file's number text from `first` to `last`, as `sample` reads it, with its
  /// marker bits; false where it is no number or out of range (`sample` then says which).
  template <bool Integer>
  bool plainValue(const char* first, const char* last, double& value, uint8_t& marker) const;
  /// Past the whole tokens from `p` on of a line that is a channel, each ending at a separator, read
  /// at once while their values are numbers: where the others begin.
  template <bool Integer>
  const char* channelTokens(const char* p, const char* end);

  /// A value outside the sample list sized for the file is refused.
  void store(uint64_t index, double value, uint8_t marker);
  /// Notes the line of a height beyond full scale, the first one.
  void noteHeight(double value, uint64_t line) {
    if (std::fabs(value) > 1.0 && beyondLine_ == 0) [[unlikely]]
      beyondLine_ = line;
  }

  /// Hands the tokens the cutter finds to `token`.
  struct TokenSink {
    ValueReader* reader;
    void operator()(std::string_view text) const { reader->token(text); }
  };

  Signal& signal_;
  const std::string& path_;
  const TextLayout& layout_;
  const DeviceType type_;
  const int rawBits_;
  const uint64_t channels_;
  TokenCutter<TokenSink> tokens_;
  bool first_ = false;
  bool atLineStart_ = false;  ///< no character of the data line has gone one by one yet
  bool comment_ = false;
  bool dataEnded_ = false;
  uint64_t row_ = 0;  ///< data lines read
  uint64_t tokenIndex_ = 0;
  std::optional<std::string> deferred_;  ///< the first value of the line that failed
  /// The sample of each raw value without its marker bits, made by the device's conversion for a
  /// file of many samples (empty for the others, whose samples are converted one by one).
  std::vector<double> rawSamples_;
  // time and value pairs
  bool afterSplit_ = false;
  NumberText time_;
  NumberText value_;
  double previousTime_ = -1;
  uint64_t timeChannel_ = 0;
  uint64_t blockRow_ = 0;
  uint64_t beyondLine_ = 0;
};

}  // namespace vexal::awg::wavetext
