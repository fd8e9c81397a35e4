/*
 * Builds the content of an SXM image file: a text header filled from a template, then raw image
 * data. Samples collect in `buffers_`, two buffers per channel, already converted to big-endian
 * words, so that writing them is a plain copy of memory. For each chunk the calls have to run in
 * the order `resetBuffers`, the append methods, `mirrorBackwardRows` where both directions
 * received the same samples, and `writeBuffers`. The channel lists at the end fix the order of the
 * table in the header as well as the order in which the values of a sample are appended.
 */
#include "fileformats/sxm/SxmFile.h"

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <ctime>

#include "fileformats/common/GridNames.h"
#include "fileformats/common/HeaderTime.h"
#include "fileformats/common/PrintfText.h"
#include "fileformats/sxm/SxmTemplate.h"
#include "nodes/chunks/ChunkHeader.h"
#include "nodes/records/SampleRecords.h"

namespace vexal {

namespace {

// Placeholders of the header, in the order of the values that `expandHeader` computes.
enum HeaderField {
  kFilename,
  // The slots from here to `kSeconds` are filled by a single copy in `expandHeader`, so they must
  // stay adjacent and in this order.
  kYear,
  kMonth,
  kDay,
  kHours,
  kMinutes,
  kSeconds,
  kGridColumns,
  kGridRows,
  kZName,
  kZEnabled,
  kP,
  kI,
  kTC,
  kGridMode,
  kGridOperation,
  kGridScanDirection,
  kGridRepetitions,
  kFftBandwidth,
  kFftCenter,
  kFftNenbw,
  kGridColDelta,
  kGridColOffset,
  kGridRowDelta,
  kGridRowOffset,
  kGridDelta,
  kGridDelay,
  kDataInfo,
  // Must stay last: it is the number of fields (28) and gives the value vector its size.
  kHeaderFieldCount
};

// Never destroyed, as the ZView writer's: a saver left writing after it failed to stop in time may still
// read them while the process ends.
const std::vector<std::string>& headerNames() {
  // Position is the only link between a name and its `HeaderField`: "data_info" is entry 27, as
  // `kDataInfo` is 27. A placeholder added to one list needs the same place in the other.
  static const auto* names = new std::vector<std::string>{"filename",
                                                          "year",
                                                          "month",
                                                          "day",
                                                          "hours",
                                                          "minutes",
                                                          "seconds",
                                                          "grid_columns",
                                                          "grid_rows",
                                                          "zname",
                                                          "zenabled",
                                                          "P",
                                                          "I",
                                                          "TC",
                                                          "grid_mode",
                                                          "grid_operation",
                                                          "grid_scan_direction",
                                                          "grid_repetitions",
                                                          "fft_bandwidth",
                                                          "fft_center",
                                                          "fft_nenbw",
                                                          "grid_col_delta",
                                                          "grid_col_offset",
                                                          "grid_row_delta",
                                                          "grid_row_offset",
                                                          "grid_delta",
                                                          "grid_delay",
                                                          "data_info"};
  return *names;
}

// The columns of one channel table line, in the order in which `makeDataInfo` lays out its values.
const std::vector<std::string>& dataInfoNames() {
  static const auto* names = new std::vector<std::string>{"channel", "name", "unit", "direction"};
  return *names;
}

// The `grid_direction` of a chunk whose rows alternate between forward and backward. It is a
// header value and has nothing to do with `SxmFile::kBoth`, which also happens to be 2.
constexpr uint64_t kBidirectional = 2;

// The fourth level of the key (after merging runs of "/"), when it consists of digits only.
int64_t channelFromKey(const std::string& key) {
  // A leading "/" leaves an empty first part, so the fourth level of the path is `parts[3]`:
  // "//dev1//scopes/0/wave" splits into "", "dev1", "scopes", "0", "wave" and gives 0 from its
  // digits.
  std::vector<std::string> parts(1);
  for (std::size_t k = 0; k < key.size(); ++k) {
    if (key[k] != '/') {
      parts.back() += key[k];
    } else if (k == 0 || key[k - 1] != '/') {
      parts.emplace_back();
    }
  }
  // Something must follow the number, if only a slash: "/dev1/demods/3" has four parts and gives
  // 0, while "/dev1/demods/3/" has five and gives 3.
  if (parts.size() < 5) return 0;
  const std::string& level = parts[3];
  // Checking the digits first keeps signs and letters away from the cast, which would throw on
  // "3a" and accept "-3"; both give 0 here.
  if (level.empty() || !std::all_of(level.begin(), level.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  return boost::lexical_cast<int64_t>(level);
}

// Narrows to single precision and orders the bytes for the file: 1.0 has the bits 0x3F800000 and
// lies in memory as 3F 80 00 00 on either kind of machine. The result is a word to be stored, no
// longer a number to calculate with.
uint32_t bigEndianFloat(double value) {
  const uint32_t bits = std::bit_cast<uint32_t>(static_cast<float>(value));
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(bits);
  return bits;
}

}  // namespace

// The key is copied into the base, not moved, because `channelFromKey` still reads it afterwards.
// `template_` is declared before the two text templates and is therefore loaded when they take its
// header and row.
SxmFile::SxmFile(std::string nodeKey, std::string directory, std::string baseName)
    : SaveFileBase(nodeKey, std::move(directory), std::move(baseName), "sxm"),
      template_(makeSaveTemplate(kSxmTemplate)),
      header_(template_.header, headerNames()),
      dataInfoRow_(template_.row, dataInfoNames()),
      channelNumber_(channelFromKey(nodeKey)) {}

std::string SxmFile::expandHeader(const ChunkHeader& header, const std::vector<SxmChannel>& channels) const {
  std::vector<std::string> values(kHeaderFieldCount);
  values[kFilename] = filePath("");
  const auto dateTime = dateTimeTexts(localTime(std::time(nullptr)));
  std::copy(dateTime.begin(), dateTime.end(), values.begin() + kYear);
  values[kGridColumns] = printfText("%u", header.grid_columns);
  // Alternating rows are shared out between the two images, so each has half of them: 100 grid
  // rows become 50 forward and 50 backward.
  const uint32_t rows = header.grid_direction == kBidirectional ? header.grid_rows / 2 : header.grid_rows;
  values[kGridRows] = printfText("%u", rows);
  values[kZName] = "-";
  values[kZEnabled] = "0";
  // All three read "0.0E+00".
  values[kP] = values[kI] = values[kTC] = printfText("%1.1E", 0.0);
  values[kGridMode] = gridModeName(static_cast<int32_t>(header.grid_mode));
  values[kGridOperation] = gridOperationName(static_cast<int32_t>(header.grid_operation));
  values[kGridScanDirection] = gridDirectionName(static_cast<int32_t>(header.grid_direction));
  values[kGridRepetitions] = printfText("%u", header.grid_repetitions);
  values[kFftBandwidth] = printfText("%E", header.grid_bandwidth);
  values[kFftCenter] = printfText("%E", header.grid_center);
  values[kFftNenbw] = printfText("%E", header.grid_nenbw);
  values[kGridColDelta] = printfText("%E", header.grid_col_delta);
  values[kGridColOffset] = printfText("%E", header.grid_col_offset);
  values[kGridRowDelta] = printfText("%E", header.grid_row_delta);
  values[kGridRowOffset] = printfText("%E", header.grid_row_offset);
  // The template's grid delta and delay are those of the columns: the step between two columns and the
  // offset of the first column.
  values[kGridDelta] = values[kGridColDelta];
  values[kGridDelay] = values[kGridColOffset];
  values[kDataInfo] = makeDataInfo(channelNumber_, channels);
  return header_.fill(values);
}

// Only name and unit change from line to line, so one value vector serves the whole table. No
// channels give an empty text.
std::string SxmFile::makeDataInfo(int64_t channel, const std::vector<SxmChannel>& channels) const {
  std::string table;
  std::vector<std::string> values{printfText("%lld", static_cast<long long>(channel)), "", "", "both"};
  for (const auto& [name, unit] : channels) {
    values[1] = name;
    values[2] = unit;
    dataInfoRow_.appendTo(table, values);
  }
  return table;
}

// The number of buffers has to be exact, not just sufficient, since `writeBuffers` writes all of
// them: 8 channels need 16.
void SxmFile::resetBuffers(std::size_t channels) {
  buffers_.resize(2 * channels);
  for (auto& buffer : buffers_) buffer.clear();
}

void SxmFile::appendValue(std::size_t channel, int direction, double value) {
  // `kBoth` must be caught before the index is computed: as an offset of 2 it would land in the
  // forward buffer of the next channel.
  if (direction == kBoth) {
    appendBothDirections(channel, value);
    return;
  }
  buffers_[2 * channel + static_cast<std::size_t>(direction)].push_back(bigEndianFloat(value));
}

// Converts once and stores the same word twice, so the two images stay equal in length.
void SxmFile::appendBothDirections(std::size_t channel, double value) {
  const uint32_t word = bigEndianFloat(value);
  buffers_[2 * channel].push_back(word);
  buffers_[2 * channel + 1].push_back(word);
}

// The array must follow the order of `demodChannels`, because the position is the channel. With x
// = 3 and y = 4 the magnitude 5 is entry 5 and goes to buffer 10 or 11.
void SxmFile::appendDemodSample(const CoreDemodSample& s, int direction) {
  const double values[] = {
      s.auxin0, s.auxin1, s.frequency, s.phase, std::atan2(s.y, s.x), std::sqrt(s.x * s.x + s.y * s.y), s.x, s.y};
  for (std::size_t channel = 0; channel < std::size(values); ++channel)
    appendValue(channel, direction, values[channel]);
}

// Same rule as for demodulator samples: the ten values stand in the order of `impedanceChannels`.
void SxmFile::appendImpedanceSample(const CoreImpedanceSample& s, int direction) {
  const double values[] = {s.frequency, s.phase,  s.realz,  s.imagz, s.absZ(),
                           s.phaseZ(),  s.param0, s.param1, s.drive, s.bias};
  for (std::size_t channel = 0; channel < std::size(values); ++channel)
    appendValue(channel, direction, values[channel]);
}

void SxmFile::mirrorBackwardRows(uint64_t columns, uint64_t rows) {
  // Guards the division by `columns` below.
  if (columns == 0) return;
  // Backward buffers have the odd indices. With 4 columns, 3 rows and 10 values, two rows are
  // complete: values 0 to 3 and 4 to 7 are reversed, 8 and 9 keep their places.
  for (std::size_t k = kBackward; k < buffers_.size(); k += 2) {
    std::vector<uint32_t>& buffer = buffers_[k];
    // Only complete rows are reversed; a partial last row stays as it was acquired.
    const uint64_t complete = std::min<uint64_t>(rows, buffer.size() / columns);
    for (uint64_t r = 0; r < complete; ++r) {
      const auto first = buffer.begin() + static_cast<std::ptrdiff_t>(r * columns);
      std::reverse(first, first + static_cast<std::ptrdiff_t>(columns));
    }
  }
}

// The words already have the byte order of the file, so their memory goes out unchanged: 100
// columns by 50 rows make 20000 bytes per image.
void SxmFile::writeBuffers() {
  for (const auto& buffer : buffers_) {
    output().write(std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size() * sizeof(uint32_t)));
  }
}

// Reordering this list requires the same change in `appendDemodSample`; otherwise the images would
// carry the wrong names.
const std::vector<SxmChannel>& SxmFile::demodChannels() {
  static const std::vector<SxmChannel> channels{{"auxin0", "V"}, {"auxin1", "V"}, {"freq", "Hz"}, {"phase", "deg"},
                                                {"phi", "deg"},  {"r", "-"},      {"x", "-"},     {"y", "-"}};
  return channels;
}

const std::vector<SxmChannel>& SxmFile::impedanceChannels() {
  static const std::vector<SxmChannel> channels{{"freq", "Hz"}, {"phase", "deg"}, {"real", "ohm"}, {"image", "ohm"},
                                                {"abs", "ohm"}, {"phi", "deg"},   {"param0", "-"}, {"param1", "-"},
                                                {"drive", "-"}, {"bias", "-"}};
  return channels;
}

// The single channel, index 0, for nodes that deliver one plain number per point.
const std::vector<SxmChannel>& SxmFile::valueChannels() {
  static const std::vector<SxmChannel> channels{{"val", "-"}};
  return channels;
}

}  // namespace vexal
