// Module events: block sizing and reuse, and the C layout of every node data type.
#include "capi/ModuleEventConversion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/PointerRepository.h"
#include "nodes/NodeValueTypes.h"
#include "nodes/qvData.h"
#include "nodes/qvNodeNone.h"
#include "nodes/records/RecordFields.h"

namespace vexal::capi {

namespace {

// Turns one chunk of a node's data into a C event that lies in a single block: the event struct,
// the chunk header, then the payload from kHeadBytes on. A visit that carries data picks its
// chunk, sizes the block with updateEventSize, writes through data() and ends with finish, which
// sets the value type and count. Sizing has to come before writing, because it can move the block
// and resets type and count. Until finish runs, the event therefore reads as holding no value.
// Blocks come from the repository and are reused when they are large enough.
constexpr uint64_t kMaxSamples = std::numeric_limits<uint32_t>::max();
// The highest power of two that 64 bits hold; doubling it would wrap to 0 and the loop in
// blockSize would not end.
constexpr uint64_t kLargestDoubling = uint64_t{1} << 63;

/// Powers of two from 1024 up; a need of 2^63 bytes or more is taken as it is.
uint64_t blockSize(uint64_t need) {
  if (need >= kLargestDoubling) return need;
  // A need of 1000 or 1024 gives 1024, and 1025 gives 2048, so events that grow slowly can mostly
  // stay in the block they have.
  uint64_t size = 1024;
  while (size < need) size *= 2;
  return size;
}

/// need = head + payload, saturating instead of wrapping (such a block then fails to allocate).
uint64_t neededBytes(uint64_t payload) {
  constexpr uint64_t head = CoreNodeToQVModuleEventVisitor::kHeadBytes;
  // The test subtracts from the maximum instead of adding first, since the sum could already have
  // wrapped to a small number that passes.
  return payload > std::numeric_limits<uint64_t>::max() - head ? std::numeric_limits<uint64_t>::max() : head + payload;
}

// Copies the record's bytes as they lie in memory, so Record must be trivially copyable; the
// target address needs no particular alignment.
template <class Record>
void put(uint8_t* at, const Record& record) {
  std::memcpy(at, &record, sizeof(Record));
}

/// The text cut to its field (at most size - 1 characters) and a NUL; the rest of the field is zero.
template <std::size_t N>
void putName(char (&field)[N], const std::string& text) {
  // The whole field is cleared first because a reused block still holds the previous text; this
  // also supplies the NUL, as the copy below leaves the last byte alone.
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

/// Element i of a named column of a wave; a missing column is logged once per wave and reads as
/// defaults, and so does an element beyond a column's end.
template <class Value>
class WaveColumn {
 public:
  // Holds a pointer into the map, not a copy of the column, so the map must outlive this object.
  WaveColumn(const std::map<std::string, std::vector<Value>>& columns, const std::string& name, Value fallback)
      : fallback_(fallback) {
    const auto found = columns.find(name);
    if (found != columns.end()) {
      values_ = &found->second;
    } else {
      VEXAL_LOG(warning) << "Column " << name << " is not available in the wave; its values read as defaults.";
    }
  }
  // Covers both a missing and a short column, so callers can loop to the wave's sample count
  // without checking lengths: with 3 values and 5 samples, elements 3 and 4 give the fallback.
  Value operator[](std::size_t i) const { return values_ && i < values_->size() ? (*values_)[i] : fallback_; }

 private:
  const std::vector<Value>* values_ = nullptr;
  Value fallback_;
};

using DoubleColumn = WaveColumn<double>;
using IntegerColumn = WaveColumn<uint64_t>;
// Fallback for double columns, so that an absent value cannot be taken for a measured 0; integer
// columns fall back to 0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// The event may be null or an earlier event's block; updateEventSize decides between allocating,
// growing and reusing it.
CoreNodeToQVModuleEventVisitor::CoreNodeToQVModuleEventVisitor(std::string path, uint64_t chunkIndex,
                                                               QVModuleEvent*& event, PointerRepository& repository)
    : path_(std::move(path)),
      chunkIndex_(chunkIndex),
      event_(event),
      repository_(repository) {}

// Read from the event at each call and valid only after updateEventSize; a pointer taken from it
// must not be kept across another sizing, which may move the block.
uint8_t* CoreNodeToQVModuleEventVisitor::data() const { return static_cast<uint8_t*>(event_->value); }

// Makes the block large enough for head and payload and rebuilds the head. A null event is
// allocated, a tracked block that is too small is reallocated, and a sufficient one is kept. The
// payload area is left for the caller to fill.
void CoreNodeToQVModuleEventVisitor::updateEventSize(uint64_t payloadBytes,
                                                     const std::shared_ptr<ChunkHeader>& header) {
  const uint64_t size = blockSize(neededBytes(payloadBytes));
  // Where size_t has 32 bits, a larger size would be cut when passed to the repository and give a
  // block that is too small.
  if (size > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
  void* block = event_;
  bool initialise = true;
  if (block != nullptr) {
    // Checked before allocatedSize is read: a pointer the repository does not know may not lead to
    // an event at all, nor could it be reallocated.
    if (!repository_.isTracked(block)) throw std::bad_alloc();
    if (event_->allocatedSize < size) {
      block = repository_.reallocate(block, size);
    } else {
      initialise = false;
    }
  } else {
    block = repository_.allocate(size);
  }
  event_ = static_cast<QVModuleEvent*>(block);
  auto* bytes = static_cast<uint8_t*>(block);
  // A reused block keeps its recorded size: a 4096-byte block that now needs 1024 still says 4096,
  // so later events can use all of it.
  if (initialise) event_->allocatedSize = size;
  // The header and value pointers lead into the block itself, so they are set anew each time;
  // after a reallocation the old ones may point to released memory.
  event_->header = reinterpret_cast<QVChunkHeader*>(bytes + sizeof(QVModuleEvent));
  clearApiChunkHeader(*event_->header);
  // If something throws after this point, the event shows no value instead of the type and count
  // of its previous contents.
  event_->valueType = QV_VALUE_TYPE_NONE;
  event_->count = 0;
  event_->value = bytes + kHeadBytes;
  // At most 255 characters, so that the NUL always fits.
  putName(event_->path, path_);
  fillApiChunkHeader(*event_->header, header);
}

// Called last, when the payload is complete. The count fits 32 bits: writeRecords refuses larger
// ones and the other callers pass 1.
void CoreNodeToQVModuleEventVisitor::finish(QVValueType_enum type, uint64_t count) {
  event_->valueType = type;
  event_->count = static_cast<uint32_t>(count);
}

// Finds the chunk that chunkIndex_ names, counted from 0: of three chunks, 0 to 2 are accepted and
// 3 throws. The result refers into the node and is not a copy.
template <class T>
const auto& CoreNodeToQVModuleEventVisitor::chunkOf(const qvData<T>& node) const {
  if (node.empty()) VEXAL_THROW(ApiCommandException());
  // A caller's index beyond the chunks is refused rather than walked past the end of the list.
  if (chunkIndex_ >= node.chunks().size()) VEXAL_THROW(ApiCommandException());
  return **std::next(node.chunks().begin(), static_cast<std::ptrdiff_t>(chunkIndex_));
}

// Packs one converted record per sample, without gaps. Three bare doubles take 24 payload bytes at
// offsets 0, 8 and 16, with a count of 3. A chunk without samples still gives an event of this
// type, with count 0.
template <class T, class Record, class Convert>
void CoreNodeToQVModuleEventVisitor::writeRecords(const qvData<T>& node, QVValueType_enum type, Convert convert) {
  const auto& chunk = chunkOf(node);
  const uint64_t n = chunk.samples.size();
  // The event's count has 32 bits. Refusing here, before the sizing, leaves the event untouched
  // and keeps the multiplication below from wrapping.
  if (n > kMaxSamples) VEXAL_THROW(ApiCommandException());
  updateEventSize(n * sizeof(Record), chunk.header);
  // Fetched after the sizing, because the block may have moved.
  uint8_t* out = data();
  for (const T& sample : chunk.samples) {
    // The cast fixes the record's exact type, and with it the number of bytes put writes, whatever
    // type convert returns.
    put(out, static_cast<Record>(convert(sample)));
    out += sizeof(Record);
  }
  finish(type, n);
}

// For texts and waves, where an event carries exactly one element; none or several are refused.
// The visits call it before sizing, so a refusal does not alter the event.
template <class T>
const T& CoreNodeToQVModuleEventVisitor::onlyElement(const qvData<T>& node) const {
  const auto& chunk = chunkOf(node);
  if (chunk.samples.size() != 1) VEXAL_THROW(ApiCommandException());
  return chunk.samples.front();
}

void CoreNodeToQVModuleEventVisitor::writeBytes(const std::string& bytes, bool timestamped, uint64_t timestamp,
                                                const std::shared_ptr<ChunkHeader>& header) {
  // The length field has 32 bits, so longer data is cut to what it can express; the size, the
  // field and the copy all use this one value.
  const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(bytes.size(), kMaxSamples));
  // The two C layouts differ by the leading time stamp, which shifts both the length and the
  // bytes; taking offsets from the structs keeps one code path for both.
  const std::size_t lengthAt = timestamped ? offsetof(QVByteArrayTS, length) : offsetof(QVByteArray, length);
  const std::size_t bytesAt = timestamped ? offsetof(QVByteArrayTS, bytes) : offsetof(QVByteArray, bytes);
  // Counts from the start of the struct to its bytes member, not sizeof, which could include
  // padding after it. No NUL is added, so readers must go by the length.
  updateEventSize(bytesAt + length, header);
  if (timestamped) put(data(), timestamp);
  put(data() + lengthAt, length);
  // The bytes as they are, zero bytes included: binary data must arrive whole.
  if (length != 0) std::memcpy(data() + bytesAt, bytes.data(), length);
  // The count is 1 because the array as a whole is one value; its byte count is in the length
  // field.
  finish(timestamped ? QV_VALUE_TYPE_BYTE_ARRAY_TS : QV_VALUE_TYPE_BYTE_ARRAY, 1);
}

// ---- Samples ----

template <class T>
void CoreNodeToQVModuleEventVisitor::writeSamples(const qvData<T>& node) {
  // Record type, value type and conversion all follow from T. The value type does not depend on
  // whether the node streams, so the double and integer visits come here only when it does.
  writeRecords<T, typename RecordLayout<T>::CRecord>(node, reportedValueType<T>(true),
                                                     [](const T& s) { return toCSample(s); });
}

// Without time stamps, a double or integer node's records are the bare values.
void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreDouble>& node) {
  if (node.streaming()) {
    writeSamples(node);
  } else {
    writeRecords<CoreDouble, double>(node, QV_VALUE_TYPE_DOUBLE_DATA, [](const CoreDouble& s) { return s.value; });
  }
}

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreInteger>& node) {
  if (node.streaming()) {
    writeSamples(node);
  } else {
    writeRecords<CoreInteger, int64_t>(node, QV_VALUE_TYPE_INTEGER_DATA, [](const CoreInteger& s) { return s.value; });
  }
}

// Complex samples have a single record form, which includes the time stamp whether or not the node
// streams.
void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreComplex>& node) {
  writeRecords<CoreComplex, QVComplexData>(node, QV_VALUE_TYPE_COMPLEX_DATA, [](const CoreComplex& s) {
    return QVComplexData{s.timestamp, s.real(), s.imag()};
  });
}

// These six sample kinds also have one C record each, so no streaming check is needed.
void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreDemodSample>& node) { writeSamples(node); }
void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreAuxInSample>& node) { writeSamples(node); }
void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreDioSample>& node) { writeSamples(node); }
void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreImpedanceSample>& node) { writeSamples(node); }
void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreCounterSample>& node) { writeSamples(node); }
void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreTriggerSample>& node) { writeSamples(node); }

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreTreeChange>& node) {
  // The record with a time stamp is used for streaming nodes; otherwise the older record, which
  // has no place for one, is written under its own value type.
  if (node.streaming()) {
    writeRecords<CoreTreeChange, QVTreeChangeData>(node, QV_VALUE_TYPE_TREE_CHANGE_DATA, [](const CoreTreeChange& s) {
      QVTreeChangeData record{s.timestamp, s.action, {}};
      putName(record.name, s.name);
      return record;
    });
  } else {
    writeRecords<CoreTreeChange, QVTreeChangeDataOld>(node, QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD,
                                                      [](const CoreTreeChange& s) {
                                                        QVTreeChangeDataOld record{s.action, {}};
                                                        putName(record.name, s.name);
                                                        return record;
                                                      });
  }
}

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreAsyncReply>& node) {
  writeRecords<CoreAsyncReply, QVAsyncReply>(node, QV_VALUE_TYPE_ASYNC_REPLY, [](const CoreAsyncReply& s) {
    // Command and result code keep just their low 16 bits, the width of the C fields: 0x12345
    // becomes 0x2345.
    return QVAsyncReply{s.timestamp, s.sampletimestamp, static_cast<uint16_t>(s.command & 0xFFFF),
                        static_cast<uint16_t>(s.resultcode & 0xFFFF), s.tag};
  });
}

// ---- Texts ----

void CoreNodeToQVModuleEventVisitor::visit(const qvData<std::string>& node) {
  const std::string& text = onlyElement(node);
  const auto& chunk = chunkOf(node);
  // A plain string has no time stamp of its own, so the chunk's last one stands for it.
  writeBytes(text, node.streaming(), chunk.lastTimestamp(), chunk.header);
}

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreString>& node) {
  const CoreString& text = onlyElement(node);
  // This text carries its own time stamp, which is used instead of the chunk's.
  writeBytes(text.value, node.streaming(), text.timestamp, chunkOf(node).header);
}

// ---- Waves ----

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CorePwaWave>& node) {
  const CorePwaWave& wave = onlyElement(node);
  // The bins the wave holds decide both the size and the copy.
  const uint64_t bins = std::min<uint64_t>(wave.bins.size(), kMaxSamples);
  updateEventSize(sizeof(QVPwaWave) + bins * sizeof(QVPwaSample), chunkOf(node).header);
  // The head is built in a zeroed local and then copied, so a field not assigned here is 0 and not
  // a leftover of the block's earlier use.
  QVPwaWave head{};
  head.timeStamp = wave.timestamp;
  head.sampleCount = wave.samplecount;
  head.inputSelect = wave.inputselect;
  head.oscSelect = wave.oscselect;
  head.harmonic = wave.harmonic;
  // The capped number of bins, so that a reader who trusts binCount stays within the records
  // written below.
  head.binCount = static_cast<uint32_t>(bins);
  head.frequency = wave.frequency;
  head.pwaType = wave.type;
  head.mode = wave.mode;
  head.overflow = wave.overflow;
  head.commensurable = wave.commensurable;
  std::memcpy(data(), &head, sizeof(QVPwaWave));
  uint8_t* out = data() + sizeof(QVPwaWave);
  for (uint64_t i = 0; i < bins; ++i) {
    const CorePwaBin& bin = wave.bins[i];
    put(out, QVPwaSample{bin.binphase, bin.x, bin.y, bin.countbin});
    out += sizeof(QVPwaSample);
  }
  finish(QV_VALUE_TYPE_PWA_WAVE, 1);
}

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreScopeWave>& node) {
  const CoreScopeWave& wave = onlyElement(node);
  const void* samples = nullptr;
  uint64_t sampleBytes = 0;
  // The format selects which of the three vectors holds the samples and how wide they are. Other
  // formats are refused before the sizing, so the event stays as it was.
  switch (wave.sampleformat) {
  case 0:
  case 4:
    samples = wave.int16Samples.data();
    sampleBytes = wave.int16Samples.size() * sizeof(int16_t);
    break;
  case 1:
  case 5:
    samples = wave.int32Samples.data();
    sampleBytes = wave.int32Samples.size() * sizeof(int32_t);
    break;
  case 2:
  case 6:
    samples = wave.floatSamples.data();
    sampleBytes = wave.floatSamples.size() * sizeof(float);
    break;
  default: VEXAL_THROW(ApiCommandException());
  }
  // Any nonzero enable value counts as one channel.
  const uint64_t channels = static_cast<uint64_t>(
      std::count_if(wave.channelenable.begin(), wave.channelenable.end(), [](uint8_t on) { return on != 0; }));
  // The sample vector is copied whole, so the block holds at least all of it.
  const uint64_t payload = std::max(4 * channels * wave.totalsamples, sampleBytes);
  // The first term reserves four bytes per sample even for 16-bit data: 2 channels of 1000 samples
  // reserve 8000 bytes, though 2000 int16 values fill 4000. The larger term wins, so the copy
  // below cannot overrun the block.
  updateEventSize(sizeof(QVScopeWaveEx) + payload, chunkOf(node).header);
  QVScopeWaveEx head{};
  head.timeStamp = wave.timestamp;
  head.triggerTimeStamp = wave.triggertimestamp;
  head.dt = wave.dt;
  // These copies run over the whole source array, so each C array must have at least as many
  // elements as its counterpart in the wave.
  std::copy(wave.channelenable.begin(), wave.channelenable.end(), head.channelEnable);
  std::copy(wave.channelinput.begin(), wave.channelinput.end(), head.channelInput);
  head.triggerEnable = wave.triggerenable;
  head.triggerInput = wave.triggerinput;
  std::copy(wave.channelbwlimit.begin(), wave.channelbwlimit.end(), head.channelBWLimit);
  std::copy(wave.channelmath.begin(), wave.channelmath.end(), head.channelMath);
  std::copy(wave.channelscaling.begin(), wave.channelscaling.end(), head.channelScaling);
  head.sequenceNumber = wave.sequencenumber;
  head.segmentNumber = wave.segmentnumber;
  head.blockNumber = wave.blocknumber;
  head.totalSamples = wave.totalsamples;
  head.dataTransferMode = wave.datatransfermode;
  head.blockMarker = wave.blockmarker;
  head.flags = wave.flags;
  head.sampleFormat = wave.sampleformat;
  head.sampleCount = wave.samplecount;
  std::copy(wave.channeloffset.begin(), wave.channeloffset.end(), head.channelOffset);
  head.totalSegments = wave.totalsegments;
  std::memcpy(data(), &head, sizeof(QVScopeWaveEx));
  // An empty vector may give a null pointer, which memcpy must not receive even for zero bytes.
  if (sampleBytes != 0) std::memcpy(data() + sizeof(QVScopeWaveEx), samples, sampleBytes);
  finish(QV_VALUE_TYPE_SCOPE_WAVE_EX, 1);
}

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreAdvisorWave>& node) {
  const CoreAdvisorWave& wave = onlyElement(node);
  // The sample count fixes both the size and the number of records written below, independent of
  // how long the columns are.
  updateEventSize(sizeof(QVAdvisorWave) + wave.samplecount * sizeof(QVAdvisorSample), chunkOf(node).header);
  QVAdvisorWave head{};
  head.timeStamp = wave.timestamp;
  head.sampleCount = wave.samplecount;
  head.flags = wave.flags;
  head.sampleFormat = wave.sampleformat;
  std::memcpy(data(), &head, sizeof(QVAdvisorWave));
  const DoubleColumn grid(wave.signalMap(), "grid", kNaN), x(wave.signalMap(), "x", kNaN),
      y(wave.signalMap(), "y", kNaN);
  uint8_t* out = data() + sizeof(QVAdvisorWave);
  // Turns columns into records: record i takes element i of each column, so a missing y leaves
  // grid and x intact and gives NaN for y.
  for (uint64_t i = 0; i < wave.samplecount; ++i, out += sizeof(QVAdvisorSample))
    put(out, QVAdvisorSample{grid[i], x[i], y[i]});
  finish(QV_VALUE_TYPE_ADVISOR_WAVE, 1);
}

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreSpectrumWave>& node) {
  const CoreSpectrumWave& wave = onlyElement(node);
  updateEventSize(sizeof(QVSpectrumWave) + wave.samplecount * sizeof(QVSpectrumSample), chunkOf(node).header);
  QVSpectrumWave head{};
  head.timeStamp = wave.timestamp;
  head.sampleCount = wave.samplecount;
  head.flags = wave.flags;
  head.sampleFormat = wave.sampleformat;
  head.spectrumMode = wave.spectrummode;
  head.window = wave.window;
  head.bandwidth = wave.bandwidth;
  head.rate = wave.rate;
  head.center = wave.center;
  head.resolution = wave.resolution;
  head.aliasingReject = wave.aliasingreject;
  head.nenbw = wave.nenbw;
  head.overlap = wave.overlap;
  std::memcpy(data(), &head, sizeof(QVSpectrumWave));
  // The columns are resolved before the loop, which avoids a search by name for each sample and
  // logs a missing column once.
  const auto& columns = wave.doubleColumnMap();
  const DoubleColumn grid(columns, "grid", kNaN), filter(columns, "filter", kNaN), x(columns, "x", kNaN),
      y(columns, "y", kNaN), r(columns, "r", kNaN);
  uint8_t* out = data() + sizeof(QVSpectrumWave);
  // Each record takes its five values in the order of the C struct's initialiser; swapping two
  // here would exchange columns without any type error.
  for (uint64_t i = 0; i < wave.samplecount; ++i, out += sizeof(QVSpectrumSample))
    put(out, QVSpectrumSample{grid[i], filter[i], x[i], y[i], r[i]});
  finish(QV_VALUE_TYPE_SPECTRUM_WAVE, 1);
}

namespace {

/// The columns of one sweeper sample kind in the order of its C record (8 bytes each): double columns
/// and, where the record has them, the unsigned 64-bit columns count, settimestamp and nexttimestamp.
struct SweeperLayout {
  // The step from one record to the next. It can exceed 8 bytes times the number of fields, as the
  // impedance record also has a flags member outside the list.
  std::size_t recordSize;
  std::vector<std::pair<std::string, bool>> fields;  // (column, is an unsigned 64-bit column)
};

using SweeperFields = std::vector<std::pair<std::string, bool>>;

/// The point head followed by value, standard deviation and power of every signal.
SweeperFields withStatistics(SweeperFields fields, std::initializer_list<const char*> signals) {
  // The signal x gives the columns x, xstddev and xpwr, in that order; the empty suffix stands for
  // the value itself.
  for (const char* signal : signals)
    for (const char* suffix : {"", "stddev", "pwr"}) fields.emplace_back(std::string(signal) + suffix, false);
  return fields;
}

// The tables are built on the first call and shared afterwards. Their order must match the C
// structs field by field, since the writer places values by position and nothing checks the names
// against the struct.
const SweeperLayout* sweeperLayout(uint8_t sampleFormat) {
  static const SweeperFields kPointHead = {{"grid", false},        {"bandwidth", false},   {"count", true},
                                           {"tc", false},          {"tcmeas", false},      {"settling", false},
                                           {"settimestamp", true}, {"nexttimestamp", true}};
  static const SweeperLayout kDouble{
      sizeof(QVSweeperDoubleSample),
      {{"grid", false}, {"bandwidth", false}, {"count", true}, {"value", false}, {"stddev", false}, {"pwr", false}}};
  // Eight head fields and three for each of seven signals make 29 fields, or 232 bytes.
  static const SweeperLayout kDemod{
      sizeof(QVSweeperDemodSample),
      withStatistics(kPointHead, {"x", "y", "r", "phase", "frequency", "auxin0", "auxin1"})};
  // Eight head fields and three for each of nine signals make 35 fields, or 280 bytes, besides the
  // flags.
  static const SweeperLayout kImpedance{sizeof(QVSweeperImpedanceSample),
                                        withStatistics(kPointHead, {"realz", "imagz", "absz", "phasez", "frequency",
                                                                    "param0", "param1", "drive", "bias"})};
  switch (sampleFormat) {
  case 0: return &kDouble;
  case 1: return &kDemod;
  case 2: return &kImpedance;
  default: return nullptr;
  }
}

}  // namespace

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreSweeperWave>& node) {
  const CoreSweeperWave& wave = onlyElement(node);
  const CoreSweeperWave::Header& header = wave.header();
  const SweeperLayout* layout = sweeperLayout(header.sampleformat);
  // An unknown sample format is not an error: no points are written and the event carries the wave
  // head alone.
  const uint64_t points = layout ? header.samplecount : 0;
  updateEventSize(sizeof(QVSweeperWave) + (layout ? layout->recordSize : 0) * points, chunkOf(node).header);
  QVSweeperWave head{};
  head.timeStamp = wave.timestamp();
  head.sampleCount = header.samplecount;
  head.flags = header.flags;
  head.sampleFormat = header.sampleformat;
  head.sweepMode = header.sweepmode;
  head.bandwidthMode = header.bandwidthmode;
  std::memcpy(data(), &head, sizeof(QVSweeperWave));
  if (layout) {
    // The columns are looked up once per wave, not per point.
    std::vector<DoubleColumn> doubles;
    // Doubles and integers are kept in separate lists, each in layout order, so the loop below can
    // take the next one of the right kind without a lookup.
    std::vector<IntegerColumn> integers;
    for (const auto& [name, integer] : layout->fields) {
      if (integer)
        integers.emplace_back(wave.integerColumnMap(), name, 0);
      else
        doubles.emplace_back(wave.doubleColumnMap(), name, kNaN);
    }
    std::optional<IntegerColumn> flags;
    // Only the impedance record has flags; they are kept apart because they are 32 bits wide and
    // do not fit the 8-byte steps of the field list.
    if (header.sampleformat == 2) flags.emplace(wave.integerColumnMap(), "flags", 0);
    uint8_t* record = data() + sizeof(QVSweeperWave);
    for (uint64_t i = 0; i < points; ++i, record += layout->recordSize) {
      // Clears padding and members outside the field list, which could otherwise show old contents
      // of the block.
      std::memset(record, 0, layout->recordSize);
      uint8_t* field = record;
      // Both counters restart with each record. In the double layout, grid and bandwidth take
      // doubles 0 and 1, count takes integer 0, and value takes double 2 at offset 24.
      std::size_t nextDouble = 0, nextInteger = 0;
      for (const auto& entry : layout->fields) {
        if (entry.second)
          put(field, integers[nextInteger++][i]);
        else
          put(field, doubles[nextDouble++][i]);
        field += 8;
      }
      // Placed by the struct's own offset, after the fields; the 64-bit column value is cut to its
      // low 32 bits.
      if (flags) put(record + offsetof(QVSweeperImpedanceSample, flags), static_cast<uint32_t>((*flags)[i]));
    }
  }
  finish(QV_VALUE_TYPE_SWEEPER_WAVE, 1);
}

// ---- Nothing to carry ----

void CoreNodeToQVModuleEventVisitor::visit(const qvData<CoreVectorData>&) {}
// The event is not touched for these vector kinds: a null event stays null and an existing one
// keeps its contents.
void CoreNodeToQVModuleEventVisitor::visit(const qvData<FenwyDemodulatorVectorData>&) {}
void CoreNodeToQVModuleEventVisitor::visit(const qvData<FenwyScopeVectorData>&) {}
void CoreNodeToQVModuleEventVisitor::visit(const qvData<FenwyResultLoggerVectorData>&) {}

// Here the event is made or reset, but finish is not called, so the caller gets a head with no
// value and count 0.
void CoreNodeToQVModuleEventVisitor::visit(const qvData<uint64_t>&) { updateEventSize(0, nullptr); }

// A missing node gives the same empty event, with no chunk header to take values from.
void CoreNodeToQVModuleEventVisitor::visit(const qvNodeNone&) { updateEventSize(0, nullptr); }

}  // namespace vexal::capi
