// One node's SXM image files: one file per chunk on a grid, with its header and big-endian float images.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fileformats/common/SaveFileBase.h"
#include "fileformats/common/SaveTemplate.h"
#include "fileformats/common/TextTemplate.h"

namespace vexal {

struct ChunkHeader;
struct CoreDemodSample;
struct CoreImpedanceSample;

/// (channel name, unit text) of one image channel.
using SxmChannel = std::pair<const char*, const char*>;

/// The SXM files of one node: for each chunk with a grid, a file <node key>_NNNNN.sxm holding the header
/// (keywords between colons, a channel table, ":SCANIT_END:"), the bytes 0x1A 0x04 and, per channel, a
/// forward and a backward image of big-endian single-precision floats, row after row.
class SxmFile : public SaveFileBase {
 public:
  /// Directions of the image buffers.
  static constexpr int kForward = 0;
  static constexpr int kBackward = 1;
  /// Forward and backward alike: the chunk is mirrored afterwards.
  static constexpr int kBoth = 2;

  /// The channel number is the fourth level of the key when it is all digits (/dev1234/demods/3/sample
  /// gives 3), else 0; a number beyond 64 bits raises boost::bad_lexical_cast.
  SxmFile(std::string nodeKey, std::string directory, std::string baseName);

  /// The header template with every placeholder filled from the chunk header and the local time of now;
  /// "${data_info}" becomes the channel table of `channels`.
  std::string expandHeader(const ChunkHeader& header, const std::vector<SxmChannel>& channels) const;
  /// One line per channel, all with the file's channel number and the direction "both".
  std::string makeDataInfo(int64_t channel, const std::vector<SxmChannel>& channels) const;

  /// Empties the buffers of `channels` channels (two each), keeping their storage.
  void resetBuffers(std::size_t channels);
  void appendDemodSample(const CoreDemodSample& sample, int direction);
  void appendImpedanceSample(const CoreImpedanceSample& sample, int direction);
  /// One value appended to the buffer of the channel in the given direction (or both).
  void appendValue(std::size_t channel, int direction, double value);
  /// One value appended to both buffers of the channel.
  void appendBothDirections(std::size_t channel, double value);
  /// Reverses every complete row of `columns` values, of at most `rows` rows, in every backward buffer.
  void mirrorBackwardRows(uint64_t columns, uint64_t rows);
  /// Writes the buffers, channel by channel, forward before backward.
  void writeBuffers();

  int64_t channelNumber() const { return channelNumber_; }
  /// Buffer 2 * channel + direction, as big-endian words.
  const std::vector<std::vector<uint32_t>>& buffers() const { return buffers_; }

  static const std::vector<SxmChannel>& demodChannels();
  static const std::vector<SxmChannel>& impedanceChannels();
  static const std::vector<SxmChannel>& valueChannels();

 private:
  SaveTemplate template_;
  TextTemplate header_;
  TextTemplate dataInfoRow_;
  std::vector<std::vector<uint32_t>> buffers_;
  int64_t channelNumber_ = 0;
};

}  // namespace vexal
