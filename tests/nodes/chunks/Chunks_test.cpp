// Chunk headers, continuity state, chunk copies and the C chunk header layout.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "nodes/chunks/ChunkHeader.h"
#include "nodes/chunks/ContinuousTime.h"
#include "nodes/chunks/qvDataChunk.h"
#include "nodes/records/SampleRecords.h"
#include "nodes/support/LogLines.h"

namespace vexal {
namespace {

using logging::Severity;
using testing::LogLines;

// Chunk headers, the continuity state and chunk copies are tested on their own, without a node
// around them. The tests fix which state a new or copied chunk takes over, when a buffer is
// shrunk, and at which byte offsets the C header carries each value. Log lines are captured where
// a warning or debug message is the only sign of what was decided.
TEST(ChunkHeader, DefaultAndNamedHeaders) {
  const ChunkHeader plain;
  EXPECT_EQ(plain.flags, 0u);
  EXPECT_FALSE(plain.headerValid());
  EXPECT_TRUE(plain.history_name.empty());

  // The clock is read before the header is made, in microseconds, so the header's time can't be
  // earlier; the upper bound of 5,000,000 allows five seconds for a slow machine.
  const auto now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  const ChunkHeader named(5, "result");
  EXPECT_EQ(named.created_timestamp, 5u);
  EXPECT_EQ(named.changed_timestamp, 5u);
  // A named header starts with the bits 0x8, 0x10 and 0x20 set, which makes it valid but not
  // finished.
  EXPECT_EQ(named.flags, 0x38u);
  EXPECT_TRUE(named.headerValid());
  EXPECT_FALSE(named.isFinished());
  EXPECT_EQ(named.history_name, "result");
  EXPECT_LE(now, named.system_time);
  EXPECT_LT(named.system_time - now, 5'000'000u);
}

TEST(ChunkHeader, FlagAndModuleFlagFields) {
  ChunkHeader h(0, "");
  h.setFlag(0x1, true);
  EXPECT_EQ(h.flags, 0x39u);
  // Clearing touches only the given bit: 0x39 without 0x8 is 0x31, and the 0x1 set before stays.
  h.setFlag(0x8, false);
  EXPECT_EQ(h.flags, 0x31u);

  struct Case {
    uint32_t mask, value, expected;
  };
  // The value is shifted to the mask's lowest bit and then cut to the mask: 3 under 0x30 becomes
  // 0x30, while 4 would be 0x40 and leaves 0. An empty mask sets nothing.
  for (const Case& c : {Case{0x3, 2, 0x2}, Case{0x30, 3, 0x30}, Case{0, 7, 0}, Case{0x30, 4, 0}}) {
    ChunkHeader fresh;
    fresh.setModuleFlagsField(c.mask, c.value);
    EXPECT_EQ(fresh.module_flags, c.expected) << c.mask << " " << c.value;
  }
}

TEST(ContinuousTime, DecreasingTimestampIsLoggedAndStored) {
  ContinuousTime t;
  t.updateLastTimestamp(0x20);
  LogLines log;
  // An equal timestamp is not a step back, so nothing is logged.
  t.updateLastTimestamp(0x20);
  EXPECT_EQ(log.count(), 0u);
  // A falling timestamp is only warned about and stored all the same.
  t.updateLastTimestamp(0x10);
  EXPECT_EQ(t.lastTimestamp(), 0x10u);
  EXPECT_EQ(log.at(Severity::warning),
            std::vector<std::string>{"Illegal timestamp 0x0000000000000010 < 0x0000000000000020 (last) detected."});
  // The comparison now runs against the lowered 0x10, so repeating it adds no second line.
  t.updateLastTimestamp(0x10);
  EXPECT_EQ(log.count(), 1u);
}

TEST(ContinuousTime, InheritTakesOnlySwitchesAndLastTimestamp) {
  ContinuousTime old;
  old.setDetectLoss(true);
  old.setFillHoles(true);
  old.setThrowOnLoss(true);
  old.setLastTimestamp(1000);
  old.setMinDelta(8);
  old.setTrigger(4);
  old.setDataLoss(true);
  old.setBlockLoss(true);
  old.setRateChange(true);
  old.setInvalidDelta(true);
  old.setDeltaPending(true);
  ContinuousTime fresh;
  // Everything set above describes the old chunk's samples except the three switches and the last
  // timestamp, and only those four may pass over.
  fresh.inheritFrom(old);
  EXPECT_TRUE(fresh.detectLoss() && fresh.fillHoles() && fresh.throwOnLoss());
  EXPECT_EQ(fresh.lastTimestamp(), 1000u);
  EXPECT_EQ(fresh.minDelta(), 0u);
  EXPECT_EQ(fresh.trigger(), 0u);
  EXPECT_FALSE(fresh.dataLoss() || fresh.blockLoss() || fresh.rateChange() || fresh.invalidDelta() ||
               fresh.deltaPending());
}

TEST(DataChunk, CopyHasOwnSamplesAndOwnHeader) {
  qvDataChunk<CoreDouble> chunk;
  chunk.samples.push_back(CoreDouble(1, 2.0));
  chunk.setMinDelta(3);
  chunk.header->history_name = "a";
  qvDataChunk<CoreDouble> copy(chunk);
  EXPECT_NE(copy.header, chunk.header);
  EXPECT_EQ(copy.header->history_name, "a");
  EXPECT_EQ(copy.minDelta(), 3u);
  copy.header->history_name = "b";
  copy.samples[0].value = 9.0;
  EXPECT_EQ(chunk.header->history_name, "a");
  EXPECT_EQ(chunk.samples[0].value, 2.0);

  // A chunk may have lost its header; the copy gets a default one, so code using the copy needs no
  // null check.
  chunk.header.reset();
  const qvDataChunk<CoreDouble> fromHeaderless(chunk);
  ASSERT_NE(fromHeaderless.header, nullptr);
  EXPECT_EQ(fromHeaderless.header->flags, 0u);
}

TEST(DataChunk, ShrinkBufferRule) {
  struct Case {
    std::size_t capacity, need, expectedCapacity;
    bool logs;
  };
  // Shrinking needs a capacity above twice the need: 201 for 100 shrinks, 200 does not. A need of
  // 20 leaves even 1000 in place, and a capacity below the need is never raised.
  for (const Case& c : {Case{1000, 100, 100, true}, Case{200, 100, 200, false}, Case{1000, 20, 1000, false},
                        Case{30, 100, 30, false}, Case{201, 100, 100, true}}) {
    qvDataChunk<CoreDouble> chunk;
    chunk.samples.reserve(c.capacity);
    // The cases rely on reserve giving exactly the requested capacity, so the test stops here if a
    // library rounds up.
    ASSERT_EQ(chunk.samples.capacity(), c.capacity);
    LogLines log;
    chunk.shrinkBuffer(c.need);
    EXPECT_EQ(chunk.samples.capacity(), c.expectedCapacity) << c.capacity << " " << c.need;
    const auto debug = log.at(Severity::debug);
    if (c.logs)
      EXPECT_EQ(debug, std::vector<std::string>{"Buffer shrinking from " + std::to_string(c.capacity) + " to " +
                                                std::to_string(c.need)});
    else
      EXPECT_TRUE(debug.empty());
  }
  qvDataChunk<CoreDouble> kept;
  kept.samples.assign(30, CoreDouble(1.0));
  kept.samples.reserve(1000);
  // The need of 25 is below the 30 samples held, so the capacity stops at 30 and no sample is
  // lost.
  kept.shrinkBuffer(25);
  EXPECT_EQ(kept.samples.size(), 30u);
  EXPECT_EQ(kept.samples.capacity(), 30u);
}

TEST(ApiChunkHeader, LayoutOfTheCHeader) {
  // Forty letters are more than the 32-byte name field can take, so cutting is tested along with
  // the layout.
  auto header = std::make_shared<ChunkHeader>(0x0102, std::string(40, 'n'));
  header->system_time = 0x1111;
  header->flags = 0x39;
  header->module_flags = 0x7;
  header->history_status = 0x5;
  header->chunk_size_bytes = 0x2222;
  header->trigger_number = 0x3333;
  header->history_group_index = 11;
  header->history_color = 12;
  header->history_active_row = 13;
  header->grid_rows = 14;
  header->grid_columns = 15;
  // This 99 must not show up in the C header: the word after the nine grid and history numbers, at
  // offset 124, is expected to be 0.
  header->grid_reserved = 99;
  header->grid_mode = 16;
  header->grid_operation = 17;
  header->grid_direction = 18;
  header->grid_repetitions = 19;
  header->grid_col_delta = 1.5;
  header->grid_col_offset = 2.5;
  header->grid_row_delta = 3.5;
  header->grid_row_offset = 4.5;
  header->grid_bandwidth = 5.5;
  header->grid_center = 6.5;
  header->grid_nenbw = 7.5;
  QVChunkHeader api;
  // The pattern makes bytes that are neither cleared nor filled visible, such as the gaps at
  // offsets 36 and 124.
  std::memset(&api, 0xEE, sizeof api);
  clearApiChunkHeader(api);
  fillApiChunkHeader(api, header);
  const auto* b = reinterpret_cast<const uint8_t*>(&api);
  // The readers copy bytes out at fixed offsets instead of naming fields, so a moved field fails
  // even if both sides still compile.
  auto u64 = [&](std::size_t o) {
    uint64_t v;
    std::memcpy(&v, b + o, 8);
    return v;
  };
  auto u32 = [&](std::size_t o) {
    uint32_t v;
    std::memcpy(&v, b + o, 4);
    return v;
  };
  auto f64 = [&](std::size_t o) {
    double v;
    std::memcpy(&v, b + o, 8);
    return v;
  };
  EXPECT_EQ(u64(0), 0x1111u);
  EXPECT_EQ(u64(8), 0x0102u);
  // Creation and change time are equal because the constructor sets both from its one stamp.
  EXPECT_EQ(u64(16), 0x0102u);
  EXPECT_EQ(u32(24), 0x39u);
  EXPECT_EQ(u32(28), 0x7u);
  EXPECT_EQ(u32(32), 0x5u);
  EXPECT_EQ(u32(36), 0u);
  EXPECT_EQ(u64(40), 0x2222u);
  EXPECT_EQ(u64(48), 0x3333u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 56)), std::string(31, 'n'));
  // The name takes bytes 56 to 87: 31 letters and a closing zero, so C code can read it as a
  // string.
  EXPECT_EQ(b[87], 0);
  const uint32_t words[] = {11, 12, 13, 14, 15, 16, 17, 18, 19};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(u32(88 + 4 * i), words[i]) << i;
  EXPECT_EQ(u32(124), 0u);
  // Seven doubles from offset 128 rise by one from 1.5, so two swapped fields would be noticed.
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(f64(128 + 8 * i), 1.5 + double(i)) << i;

  header->history_name = "abc";
  clearApiChunkHeader(api);
  fillApiChunkHeader(api, header);
  // The short name ends at byte 58, and the rest of the field must be zero with none of the
  // earlier letters left.
  for (std::size_t i = 59; i <= 87; ++i) EXPECT_EQ(b[i], 0) << i;
}

}  // namespace
}  // namespace vexal
