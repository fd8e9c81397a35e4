// Chunk sample storage: runs of records copied in as one block, and big stores kept for the next
// ones when given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/platform/HugePageMemory.h"
#include "nodes/chunks/SampleStorage.h"
#include "nodes/chunks/qvDataChunk.h"
#include "nodes/records/SampleRecords.h"

namespace vexal {
namespace {

// The wire bytes of `count` demodulator records whose fields are derived from `first` + their index.
std::vector<unsigned char> demodBytes(std::size_t first, std::size_t count) {
  std::vector<unsigned char> bytes(count * sizeof(CoreDemodSample));
  for (std::size_t i = 0; i < count; ++i) {
    CoreDemodSample s;
    s.timestamp = 1000 + first + i;
    s.x = static_cast<double>(first + i);
    s.y = -s.x;
    s.dio = static_cast<uint32_t>(first + i);
    std::memcpy(bytes.data() + i * sizeof s, &s, sizeof s);
  }
  return bytes;
}

TEST(SampleStorage, RecordBytesAppendAfterTheStoredSamples) {
  struct Case {
    const char* name;
    std::size_t stored;    // samples in the vector before
    std::size_t appended;  // records copied in
    std::size_t reserved;  // capacity before, at least `stored`
  };
  const std::vector<Case> cases = {
      {"nothing into nothing", 0, 0, 0},          {"into an empty vector", 0, 5, 0},
      {"after stored samples, growing", 3, 4, 3}, {"after stored samples, in room", 3, 4, 16},
      {"nothing after stored samples", 3, 0, 3},  {"many, growing", 1000, 40000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleVector<CoreDemodSample> samples;
    samples.reserve(c.reserved);
    const std::vector<unsigned char> before = demodBytes(0, c.stored);
    appendRecordBytes(samples, before.data(), c.stored);
    const std::vector<unsigned char> after = demodBytes(c.stored, c.appended);
    appendRecordBytes(samples, after.data(), c.appended);
    ASSERT_EQ(samples.size(), c.stored + c.appended);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      ASSERT_EQ(samples[i].timestamp, 1000 + i) << i;
      ASSERT_EQ(samples[i].x, static_cast<double>(i)) << i;
      ASSERT_EQ(samples[i].y, -static_cast<double>(i)) << i;
      ASSERT_EQ(samples[i].dio, i) << i;
    }
  }
}

// Storage grown for more samples keeps the stored ones as they were, whether they move as one block
// (trivially copyable records) or one by one, and never shrinks.
TEST(SampleStorage, GrownStorageKeepsTheStoredSamples) {
  struct Case {
    const char* name;
    std::size_t stored;    // samples before
    std::size_t capacity;  // asked for
  };
  const std::vector<Case> cases = {
      {"empty", 0, 100}, {"few into more", 3, 10}, {"less than held", 50, 10}, {"into a mapped store", 5000, 70000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleVector<CoreDemodSample> records;
    const std::vector<unsigned char> bytes = demodBytes(0, c.stored);
    appendRecordBytes(records, bytes.data(), c.stored);
    SampleVector<std::string> texts;
    for (std::size_t i = 0; i < c.stored; ++i) texts.push_back(std::string(40, static_cast<char>('a' + i % 26)));
    const std::size_t heldBefore = records.capacity();
    reserveSamples(records, c.capacity);
    reserveSamples(texts, c.capacity);
    EXPECT_GE(records.capacity(), std::max(c.capacity, heldBefore));
    EXPECT_GE(texts.capacity(), c.capacity);
    ASSERT_EQ(records.size(), c.stored);
    ASSERT_EQ(texts.size(), c.stored);
    for (std::size_t i = 0; i < c.stored; ++i) {
      ASSERT_EQ(records[i].timestamp, 1000 + i) << i;
      ASSERT_EQ(records[i].x, static_cast<double>(i)) << i;
      ASSERT_EQ(records[i].dio, i) << i;
      ASSERT_EQ(texts[i], std::string(40, static_cast<char>('a' + i % 26))) << i;
    }
  }
}

// A poll hands its chunks on, and the next poll's chunks take the memory the last ones gave back
// instead of fresh pages.
TEST(SampleStorage, BigChunkStorageIsKeptForTheNextChunk) {
  constexpr std::size_t kSamples = (std::size_t{8} << 20) / sizeof(CoreDemodSample);
  // Memory kept by earlier stores of the process would serve the first chunk and come back with it.
  platform::releaseKeptHugePages();
  const std::size_t keptBefore = platform::keptHugePageBytes();
  {
    qvDataChunk<CoreDemodSample> chunk;
    chunk.samples.reserve(kSamples);
  }
  const std::size_t keptAfter = platform::keptHugePageBytes();
  EXPECT_GE(keptAfter, keptBefore + kSamples * sizeof(CoreDemodSample));
  qvDataChunk<CoreDemodSample> next;
  next.samples.reserve(kSamples);
  EXPECT_EQ(platform::keptHugePageBytes(), keptAfter - kSamples * sizeof(CoreDemodSample));
}

// A poll of a stream at its rate hands on its chunk, and the next poll's chunk of about the same size
// takes the memory it left; a store much smaller than the kept one does not.
TEST(SampleStorage, MidSizeChunkStorageIsReusedByTheNextChunkOfAboutItsSize) {
  const CoreDemodSample* first = nullptr;
  {
    qvDataChunk<CoreDemodSample> chunk;
    chunk.samples.reserve(6000);
    first = chunk.samples.data();
  }
  qvDataChunk<CoreDemodSample> small;
  small.samples.reserve(2000);
  EXPECT_NE(small.samples.data(), first);
  qvDataChunk<CoreDemodSample> next;
  next.samples.reserve(5000);
  EXPECT_EQ(next.samples.data(), first);
  next.samples.resize(5000);
  EXPECT_EQ(next.samples[4999].timestamp, 0u);
}

// Small stores come from the heap and are never kept.
TEST(SampleStorage, SmallChunkStorageIsNotKept) {
  const std::size_t keptBefore = platform::keptHugePageBytes();
  {
    qvDataChunk<CoreDemodSample> chunk;
    chunk.samples.reserve(1000);
  }
  EXPECT_EQ(platform::keptHugePageBytes(), keptBefore);
}

}  // namespace
}  // namespace vexal
