// The binary calibration image (CalibTraces::writeCalibTraceBinary): a fixed little-endian layout.
#include <bit>
#include <cstring>
#include <limits>

#include "foundation/Exceptions.h"
#include "impedance/CalibTraces.h"

namespace vexal {
namespace {

// The writer copies values byte for byte without swapping, so only a little-endian host yields the
// intended layout.
static_assert(std::endian::native == std::endian::little, "the image is written in the host's byte order");

constexpr std::size_t kHeaderFixedBytes = 168;  // up to the compensation delays
// A 4-byte row count, 4 bytes left zero, then 16 bytes per row: 8 + 8 * 16 = 136.
constexpr std::size_t kLimitTableBytes = 8 + kFrequencyLimitRows * 16;
constexpr std::size_t kReferenceBlockBytes = 128;
// The frequency takes 8 bytes and six complex values take 16 each: 8 + 6 * 16 = 104.
constexpr std::size_t kPointRecordBytes = 104;

/// Writes values at offsets of a vector that is already as long as the image.
class ImageWriter {
 public:
  explicit ImageWriter(std::vector<uint8_t>& out) : out_(out) {}

  // The type of the value sets how many bytes are written, so a changed field type changes the
  // layout. The vector must already reach past offset + sizeof value.
  template <typename T>
  void put(std::size_t offset, T value) {
    // Copying bytes avoids an aligned store: an odd number of 4-byte ranges puts the doubles after
    // them off an 8-byte boundary.
    std::memcpy(out_.data() + offset, &value, sizeof value);
  }
  void putText(std::size_t offset, std::size_t width, const std::string& text) {
    // Text longer than the field is cut, and text that fills it has no terminating zero. Shorter
    // text leaves the zeros already in the image.
    std::memcpy(out_.data() + offset, text.data(), std::min(width, text.size()));
  }
  void putPair(std::size_t offset, const ReferencePair& pair) {
    put(offset, pair.first);
    put(offset + 8, pair.second);
  }

 private:
  std::vector<uint8_t>& out_;
};

// Must agree with what writeRecord lays out, since the space for a record is made from this
// number. The 28 bytes are two offsets (8), flags, voltage channel and range count (12), and
// current channel and range count (8). One range of each kind and 100 points give 28 + 4 + 4 + 128
// + 8 + 10400 = 10572.
std::size_t recordBytes(const CalibTrace& trace) {
  return 28 + 4 * trace.voltageRanges.size() + 4 * trace.currentRanges.size() + kReferenceBlockBytes + 8 +
         kPointRecordBytes * trace.frequency.size();
}

/// The length of the image; throws when the data cannot be laid out.
std::size_t imageBytes(const CalibTraces& data, std::size_t headerBytes) {
  // The header length reserves exactly 8 rows per table; another count would leave a gap or run
  // into what follows.
  if (data.freqLimit4T.size() != kFrequencyLimitRows || data.freqLimit2T.size() != kFrequencyLimitRows)
    VEXAL_THROW(QVException("The calibration image needs frequency limit tables of 8 rows."));
  std::size_t total = headerBytes;
  for (const CalibTrace& trace : data.traces) {
    const std::size_t points = trace.frequency.size();
    for (const ComplexList* list : {&trace.shortData, &trace.openData, &trace.loadData, &trace.commonModeData,
                                    &trace.short2PtData, &trace.load2PtData}) {
      // writeRecord indexes all six lists by the frequency's position, so a shorter list would be
      // read past its end. Extra points in a longer list are not written.
      if (list->size() < points)
        VEXAL_THROW(QVException("A calibration trace holds fewer data points than frequencies."));
    }
    total += recordBytes(trace);
  }
  // The total length and the offsets in the records are stored in 32 bits.
  if (total > std::numeric_limits<uint32_t>::max())
    VEXAL_THROW(QVException("The calibration data are too large for the calibration image."));
  return total;
}

void writeLimitTable(ImageWriter& image, std::size_t offset, const FrequencyLimitTable& table) {
  image.put(offset, static_cast<uint32_t>(table.size()));
  for (std::size_t row = 0; row < table.size(); ++row) {
    image.put(offset + 8 + 16 * row, table[row].range);
    image.put(offset + 16 + 16 * row, table[row].freq);
  }
}

void writeRecord(ImageWriter& image, std::size_t start, const CalibTrace& trace) {
  // The first 8 bytes are filled last, once the positions of the point table and of the record's
  // end are known.
  std::size_t at = start + 8;
  image.put(at, trace.flags);
  image.put(at + 4, trace.voltageChannel);
  image.put(at + 8, static_cast<uint32_t>(trace.voltageRanges.size()));
  at += 12;
  for (float range : trace.voltageRanges) {
    image.put(at, range);
    at += 4;
  }
  image.put(at, trace.currentChannel);
  image.put(at + 4, static_cast<uint32_t>(trace.currentRanges.size()));
  at += 8;
  for (float range : trace.currentRanges) {
    image.put(at, range);
    at += 4;
  }

  // From here the offsets are fixed relative to b, because the range lists of variable length are
  // behind.
  const std::size_t b = at;
  image.putPair(b, trace.shortRL);
  image.putPair(b + 16, trace.openRC);
  image.putPair(b + 32, trace.loadRC);
  image.put(b + 48, trace.outputChannel);
  image.put(b + 52, trace.extVoltageGain);
  image.put(b + 56, trace.extCurrentGain);
  image.put(b + 64, trace.voltageOffset);
  image.put(b + 72, trace.currentOffset);
  image.putPair(b + 80, trace.short2TRL);
  image.putPair(b + 96, trace.open2TRC);
  image.putPair(b + 112, trace.load2TRC);

  const std::size_t table = b + kReferenceBlockBytes;
  const std::size_t points = trace.frequency.size();
  image.put(table, static_cast<uint32_t>(points));
  // The size of a point record is stored beside the count of points.
  image.put(table + 4, static_cast<uint32_t>(kPointRecordBytes));
  for (std::size_t k = 0; k < points; ++k) {
    std::size_t point = table + 8 + kPointRecordBytes * k;
    image.put(point, trace.frequency[k]);
    point += 8;
    // This order of the lists is part of the layout.
    for (const ComplexList* list : {&trace.shortData, &trace.openData, &trace.loadData, &trace.commonModeData,
                                    &trace.short2PtData, &trace.load2PtData}) {
      image.put(point, (*list)[k].real());
      image.put(point + 8, (*list)[k].imag());
      point += 16;
    }
  }
  const std::size_t end = table + 8 + kPointRecordBytes * points;
  // Both offsets count from the start of the image, not of the record. In an image without delays
  // the first record starts at 440; with one range of each kind and 100 points its table is at 604
  // and its end at 11012, where the next record begins.
  image.put(start, static_cast<uint32_t>(end));
  image.put(start + 4, static_cast<uint32_t>(table));
}

}  // namespace

// Without traces, out keeps whatever it held; otherwise its old content is replaced.
void CalibTraces::writeCalibTraceBinary(std::vector<uint8_t>& out) const {
  if (traces.empty()) return;
  const std::size_t delays = compDelay.size();
  const std::size_t headerBytes = kHeaderFixedBytes + 8 * delays + 2 * kLimitTableBytes;
  // Made in one piece of its final length: the image is as large as the data it is made of.
  out.reserve(imageBytes(*this, headerBytes));
  // The size check has passed by now, so data it refuses leave the content of out untouched. The
  // zero fill supplies the padding of short texts and unused bytes.
  out.assign(headerBytes, 0);
  ImageWriter image(out);
  image.put<uint32_t>(4, version);
  // This length leaves out the first 8 bytes of the image: 432 for a header of 440.
  image.put<uint32_t>(8, static_cast<uint32_t>(headerBytes - 8));
  image.put<uint32_t>(12, modeValue(mode));
  image.put<uint32_t>(16, static_cast<uint32_t>(traces.size()));
  image.put<uint32_t>(20, version);
  image.putText(24, 8, device);
  image.putText(32, 8, preamp);
  image.putText(40, 32, time);
  image.putText(72, 32, comment);
  image.putText(104, 32, lastInternalCalib);
  image.put(136, start);
  image.put(144, stop);
  image.put(152, points);
  image.put(160, static_cast<uint32_t>(delays));
  for (std::size_t i = 0; i < delays; ++i) image.put(168 + 8 * i, compDelay[i]);
  // The delays push both tables back by 8 bytes each: with two delays they start at 184 and 320.
  writeLimitTable(image, 168 + 8 * delays, freqLimit4T);
  writeLimitTable(image, 168 + 8 * delays + kLimitTableBytes, freqLimit2T);

  std::size_t at = headerBytes;
  for (const CalibTrace& trace : traces) {
    const std::size_t size = recordBytes(trace);
    // The record's space must exist before writeRecord runs, as the writer does not grow the
    // vector. The capacity reserved above spares a reallocation here.
    out.resize(at + size, 0);
    writeRecord(image, at, trace);
    at += size;
  }
  image.put<uint32_t>(0, static_cast<uint32_t>(out.size()));
}

}  // namespace vexal
