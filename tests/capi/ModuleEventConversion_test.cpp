// Module events made from hand-built nodes: block sizes and reuse, the C layout of each node type, and
// the bounds every copy keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "capi/ModuleEventConversion.h"
#include "foundation/Exceptions.h"
#include "foundation/utilities/PointerRepository.h"
#include "nodes/qvData.h"
#include "nodes/qvNodeNone.h"
#include "nodes/records/RecordFields.h"

namespace vexal::capi {
namespace {

/// A node of one chunk holding the samples, with a named chunk header.
template <class T>
std::shared_ptr<qvData<T>> nodeOf(std::vector<T> samples, bool streaming = true) {
  // The streaming flag decides whether values without a fixed record layout come out with time
  // stamps; see ValuesWithAndWithoutTimeStamps.
  auto node = std::make_shared<qvData<T>>(streaming);
  // The chunk has to exist before lastDataChunk() can be filled.
  node->growBy(1);
  node->lastDataChunk().samples.assign(samples.begin(), samples.end());
  node->lastDataChunk().header = std::make_shared<ChunkHeader>(77, "003 10:00:00.0000");
  return node;
}

std::vector<CoreDemodSample> demodSamples(size_t n) {
  std::vector<CoreDemodSample> samples(n);
  for (size_t i = 0; i < n; ++i) {
    // The fields get different values from the same index, so a mix-up shows: sample 9 has time
    // stamp 109 and x 9.0.
    samples[i].timestamp = 100 + i;
    samples[i].x = static_cast<double>(i);
    samples[i].dio = static_cast<uint32_t>(i);
  }
  return samples;
}

/// A repository and the caller's event pointer, converting chunks of nodes.
struct EventFixture : ::testing::Test {
  void convert(const qvNode& node, uint64_t chunk = 0, const std::string& path = "/dev1/demods/0/sample") {
    // The visitor works on the event member itself, so a conversion can reuse the block of the one
    // before or put a new pointer there. Several convert calls in one test therefore build on each
    // other.
    CoreNodeToQVModuleEventVisitor visitor(path, chunk, event, repository);
    node.accept(visitor);
  }
  template <class Record>
  const Record& at(size_t i) const {
    // The cast is unchecked: Record must match event->valueType, and i must be below event->count.
    return static_cast<const Record*>(event->value)[i];
  }

  // Tracks the blocks that conversions made. A block that is replaced drops out of it, and an
  // event it does not know is refused.
  PointerRepository repository;
  // Starts null, which makes the first conversion allocate a block.
  QVModuleEvent* event = nullptr;
};

TEST_F(EventFixture, TenDemodulatorSamplesNeedABlockOf2048Bytes) {
  convert(*nodeOf(demodSamples(10)));
  ASSERT_NE(event, nullptr);
  // Ten samples of 64 bytes take 640 bytes; the event's fields and the chunk header have to fit in
  // the same block.
  EXPECT_EQ(event->allocatedSize, 2048u);
  EXPECT_EQ(event->valueType, static_cast<uint32_t>(QV_VALUE_TYPE_DEMOD_SAMPLE));
  EXPECT_EQ(event->count, 10u);
  EXPECT_STREQ(event->path, "/dev1/demods/0/sample");
  // One block holds everything: the chunk header starts where the event's fields end, and the data
  // starts directly behind that header.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(event->header), reinterpret_cast<uint8_t*>(event) + sizeof(QVModuleEvent));
  EXPECT_EQ(event->value, static_cast<void*>(event->header + 1));
  EXPECT_EQ(event->header->createdTimeStamp, 77u);
  EXPECT_STREQ(event->header->name, "003 10:00:00.0000");
  EXPECT_EQ(at<QVDemodSample>(9).timeStamp, 109u);
  EXPECT_EQ(at<QVDemodSample>(9).x, 9.0);
  EXPECT_EQ(at<QVDemodSample>(9).dioBits, 9u);
  EXPECT_TRUE(repository.isTracked(event));
}

TEST_F(EventFixture, ABlockLargeEnoughIsReusedAndASmallOneReplaced) {
  convert(*nodeOf(demodSamples(10)));
  QVModuleEvent* first = event;
  // Two samples need 128 bytes of data, so the block of 2048 is kept with its allocatedSize, and
  // only the count shrinks.
  convert(*nodeOf(demodSamples(2)));
  EXPECT_EQ(event, first);
  EXPECT_EQ(event->allocatedSize, 2048u);
  EXPECT_EQ(event->count, 2u);
  // A hundred samples need 6400 bytes of data, more than the 2048 of the first block, so a larger
  // one takes its place.
  convert(*nodeOf(demodSamples(100)));
  EXPECT_NE(event, first);
  // From here on first serves only as an address to look up; its block has been given up and must
  // not be read.
  EXPECT_FALSE(repository.isTracked(first));
  EXPECT_EQ(event->allocatedSize, 8192u);
  EXPECT_EQ(at<QVDemodSample>(99).x, 99.0);
}

TEST_F(EventFixture, AnEventTheModuleDidNotMakeIsRefused) {
  // An event on the stack is never in the repository, so the conversion must neither reuse nor
  // replace it.
  QVModuleEvent foreign{};
  event = &foreign;
  EXPECT_THROW(convert(*nodeOf(demodSamples(1))), std::bad_alloc);
  EXPECT_EQ(event, &foreign);
}

TEST_F(EventFixture, EmptyNodesAndChunksBeyondTheNodeAreRefused) {
  // This node has no chunk at all, so even chunk 0 does not exist.
  qvData<CoreDemodSample> empty(true);
  EXPECT_THROW(convert(empty), ApiCommandException);
  // The node has one chunk, with index 0, so index 1 is the first one beyond it.
  EXPECT_THROW(convert(*nodeOf(demodSamples(3)), 1), ApiCommandException);
  // An event carries a single wave of this type, so a chunk with two is refused rather than cut to
  // the first.
  auto twoWaves = nodeOf(std::vector<CorePwaWave>(2));
  EXPECT_THROW(convert(*twoWaves), ApiCommandException);
}

TEST_F(EventFixture, ValuesWithAndWithoutTimeStamps) {
  // Both double conversions use the same samples; only the streaming flag differs, and it alone
  // changes the value type and the record layout.
  convert(*nodeOf(std::vector<CoreDouble>{{5, 1.5}, {6, 2.5}}, true));
  EXPECT_EQ(event->valueType, static_cast<uint32_t>(QV_VALUE_TYPE_DOUBLE_DATA_TS));
  EXPECT_EQ(at<QVDoubleDataTS>(1).timeStamp, 6u);
  EXPECT_EQ(at<QVDoubleDataTS>(1).value, 2.5);
  convert(*nodeOf(std::vector<CoreDouble>{{5, 1.5}, {6, 2.5}}, false));
  EXPECT_EQ(event->valueType, static_cast<uint32_t>(QV_VALUE_TYPE_DOUBLE_DATA));
  // Without time stamps the values are bare doubles back to back, so index 1 is the second value
  // and not part of a stamped pair.
  EXPECT_EQ(at<double>(1), 2.5);
  convert(*nodeOf(std::vector<CoreInteger>{CoreInteger(-4)}, false));
  EXPECT_EQ(event->valueType, static_cast<uint32_t>(QV_VALUE_TYPE_INTEGER_DATA));
  EXPECT_EQ(at<int64_t>(0), -4);
}

/// Converts one record whose bytes in the data server's layout all differ (byte k holds k + 1) on a
/// block whose old bytes must not show through, and expects those bytes again as the C structure, but
/// zeros in [gapBegin, gapEnd), which no field covers.
template <class Record>
void expectImage(EventFixture& f, QVValueType_enum type, size_t gapBegin = 0, size_t gapEnd = 0) {
  // The filler writes 20 samples of 64 bytes, 1280 in all, with 0xA5. The record converted next
  // reuses that block, so a gap the conversion does not clear shows up as 0xA5.
  std::vector<CoreDemodSample> filler(20);
  for (auto& s : filler) std::memset(static_cast<void*>(&s), 0xA5, sizeof s);
  f.convert(*nodeOf(filler));
  std::vector<uint8_t> image(Record::kEventStride);
  for (size_t k = 0; k < image.size(); ++k) image[k] = static_cast<uint8_t>(k + 1);
  Record record;
  // The bytes go through the decoded record and back into the C structure, so a field read or
  // written at the wrong offset changes the image.
  decodeRecord(record, image.data());
  f.convert(*nodeOf(std::vector{record}));
  // With the default bounds of 0 and 0 this clears nothing, and every byte of the record has to
  // come back.
  std::fill(image.begin() + gapBegin, image.begin() + gapEnd, 0);
  EXPECT_EQ(f.event->valueType, static_cast<uint32_t>(type));
  const auto* value = static_cast<const uint8_t*>(f.event->value);
  EXPECT_EQ(std::vector<uint8_t>(value, value + image.size()), image) << type;
}

// The C structures of the sample records are the data server's records, field by field.
TEST_F(EventFixture, SampleRecordsKeepTheDataServersLayout) {
  expectImage<CoreDemodSample>(*this, QV_VALUE_TYPE_DEMOD_SAMPLE);
  expectImage<CoreAuxInSample>(*this, QV_VALUE_TYPE_AUXIN_SAMPLE);
  expectImage<CoreDioSample>(*this, QV_VALUE_TYPE_DIO_SAMPLE, offsetof(QVDIOSample, reserved), sizeof(QVDIOSample));
  expectImage<CoreImpedanceSample>(*this, QV_VALUE_TYPE_IMPEDANCE_SAMPLE);
  expectImage<CoreCounterSample>(*this, QV_VALUE_TYPE_COUNTER_SAMPLE);
  // The 4 bytes added skip sequenceIndex itself, so the gap runs from directly behind that field
  // to the end of the structure.
  expectImage<CoreTriggerSample>(*this, QV_VALUE_TYPE_TRIGGER_SAMPLE, offsetof(QVTriggerSample, sequenceIndex) + 4,
                                 sizeof(QVTriggerSample));
  expectImage<CoreDouble>(*this, QV_VALUE_TYPE_DOUBLE_DATA_TS);
  expectImage<CoreInteger>(*this, QV_VALUE_TYPE_INTEGER_DATA_TS);
}

TEST_F(EventFixture, ByteArraysAreCopiedWholeZeroBytesIncluded) {
  // The explicit length of 5 matters: built from the literal alone, the string would end at the
  // zero byte after "ab".
  const std::string bytes("ab\0cd", 5);
  convert(*nodeOf(std::vector<std::string>{bytes}, false));
  EXPECT_EQ(event->valueType, static_cast<uint32_t>(QV_VALUE_TYPE_BYTE_ARRAY));
  EXPECT_EQ(event->count, 1u);
  const auto* array = static_cast<const QVByteArray*>(event->value);
  EXPECT_EQ(array->length, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(array->bytes), 5), bytes);

  convert(*nodeOf(std::vector<CoreString>{{42, bytes}}, true));
  EXPECT_EQ(event->valueType, static_cast<uint32_t>(QV_VALUE_TYPE_BYTE_ARRAY_TS));
  const auto* stamped = static_cast<const QVByteArrayTS*>(event->value);
  EXPECT_EQ(stamped->timeStamp, 42u);
  // The string is built from the stored length, since reading up to the first zero byte would lose
  // "cd".
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stamped->bytes), stamped->length), bytes);
}

TEST_F(EventFixture, LongPathsAndNamesAreCutWithRoomForTheNul) {
  const std::string longPath(300, 'p');
  CoreTreeChange change;
  change.action = 1;
  change.name = std::string(40, 'n');
  convert(*nodeOf(std::vector<CoreTreeChange>{change}, true), 0, longPath);
  // Of 300 characters 255 remain, which leaves the last of 256 bytes for the NUL. The name below
  // is cut from 40 to 31 in the same way.
  EXPECT_EQ(std::string(event->path), longPath.substr(0, 255));
  EXPECT_EQ(event->valueType, static_cast<uint32_t>(QV_VALUE_TYPE_TREE_CHANGE_DATA));
  EXPECT_EQ(std::string(at<QVTreeChangeData>(0).name), std::string(31, 'n'));
}

TEST_F(EventFixture, PwaWavesCarryTheBinsTheyHold) {
  CorePwaWave wave;
  // The sample count of 2 differs from the 600 bins on purpose: binCount must come from the size
  // of the vector. The mark in bin 599 shows that the copy reaches the last one.
  wave.samplecount = 2;
  wave.bins.resize(600);
  wave.bins[599].countbin = 9;
  convert(*nodeOf(std::vector<CorePwaWave>{wave}));
  const auto* pwa = static_cast<const QVPwaWave*>(event->value);
  EXPECT_EQ(pwa->sampleCount, 2u);
  EXPECT_EQ(pwa->binCount, 600u);
  EXPECT_EQ(pwa->bins[599].countBin, 9u);
  EXPECT_GE(event->allocatedSize,
            CoreNodeToQVModuleEventVisitor::kHeadBytes + sizeof(QVPwaWave) + 600 * sizeof(QVPwaSample));
}

TEST_F(EventFixture, ScopeWavesCopyTheirWholeSampleVector) {
  CoreScopeWave wave;
  wave.sampleformat = 1;
  wave.channelenable = {1, 0, 0, 0};
  // The header announces 4 samples, but the vector holds 1000. Both the block size and the copy
  // must follow the vector, or the last sample would be missing or lie outside the block.
  wave.totalsamples = 4;
  wave.int32Samples.assign(1000, 7);  // more than the header announces
  convert(*nodeOf(std::vector<CoreScopeWave>{wave}));
  EXPECT_EQ(event->valueType, static_cast<uint32_t>(QV_VALUE_TYPE_SCOPE_WAVE_EX));
  const auto* scope = static_cast<const QVScopeWaveEx*>(event->value);
  int32_t last = 0;
  // Sample 999 starts at byte 3996 of the data, which is the last 4 of the 4000 bytes that the
  // size check below asks for.
  std::memcpy(&last, scope->data + 999 * sizeof(int32_t), sizeof last);
  EXPECT_EQ(last, 7);
  EXPECT_GE(event->allocatedSize, CoreNodeToQVModuleEventVisitor::kHeadBytes + sizeof(QVScopeWaveEx) + 4000);
  // The same wave with sample format 3 is refused with an exception.
  wave.sampleformat = 3;
  EXPECT_THROW(convert(*nodeOf(std::vector<CoreScopeWave>{wave})), ApiCommandException);
}

TEST_F(EventFixture, SweeperWavesAreFlattenedIntoOneRecordPerPoint) {
  CoreSweeperWave wave(CoreSweeperWave::Demod, 3, 1, 2, 3);
  for (uint64_t i = 0; i < 3; ++i) {
    // Values are set by field name and point index, with a different base for each field: point 2
    // gets x 12, auxin1pwr 22 and nexttimestamp 32.
    wave.setDouble("x", 10.0 + static_cast<double>(i), i);
    wave.setDouble("auxin1pwr", 20.0 + static_cast<double>(i), i);
    wave.setInteger("nexttimestamp", 30 + i, i);
  }
  convert(*nodeOf(std::vector<CoreSweeperWave>{wave}));
  EXPECT_EQ(event->valueType, static_cast<uint32_t>(QV_VALUE_TYPE_SWEEPER_WAVE));
  EXPECT_EQ(event->count, 1u);
  const auto* sweep = static_cast<const QVSweeperWave*>(event->value);
  EXPECT_EQ(sweep->sampleCount, 3u);
  EXPECT_EQ(sweep->sampleFormat, 1u);
  EXPECT_EQ(sweep->sweepMode, 2u);
  // The data is an array of structures, one for each point, not one array for each field. A whole
  // point is therefore read with a single index.
  const auto* points = reinterpret_cast<const QVSweeperDemodSample*>(sweep->data);
  EXPECT_EQ(points[2].x, 12.0);
  EXPECT_EQ(points[2].auxin1pwr, 22.0);
  EXPECT_EQ(points[2].nexttimestamp, 32u);
  EXPECT_GE(event->allocatedSize,
            CoreNodeToQVModuleEventVisitor::kHeadBytes + sizeof(QVSweeperWave) + 3 * sizeof(QVSweeperDemodSample));
}

TEST_F(EventFixture, VectorNodesLeaveTheEventAsItWas) {
  // A vector node is skipped without an exception and without a block, so success alone does not
  // mean that there is an event to read.
  convert(*nodeOf(std::vector<CoreVectorData>{CoreVectorData(std::vector<double>{1.0})}));
  EXPECT_EQ(event, nullptr);
}

TEST_F(EventFixture, NodesWithoutDataGiveAnEmptyEventWithThePath) {
  // Unlike the empty qvData node, which is refused, this node gives an event with type 0 and count
  // 0.
  convert(qvNodeNone(false), 0, "/none");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->valueType, 0u);
  EXPECT_EQ(event->count, 0u);
  EXPECT_STREQ(event->path, "/none");
  // The chunk header is there even without data, so it can be read; its time stamp is zero.
  EXPECT_EQ(event->header->createdTimeStamp, 0u);
}

}  // namespace
}  // namespace vexal::capi
