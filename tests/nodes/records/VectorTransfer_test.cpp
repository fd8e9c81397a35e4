// Vector values reassembled from blocks: the accepted, lost, reordered and failed sequences. A transfer
// that a later block shows to be broken ends at once as a failed value (flags 2), never silently.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "nodes/records/CoreVectorData.h"
#include "nodes/records/FenwyVectorData.h"
#include "nodes/records/VectorTransfer.h"
#include "nodes/support/LogLines.h"
#include "nodes/support/VectorBlocks.h"

namespace vexal {
namespace {

using logging::Severity;
using testing::blockEvent;
using testing::BlockSpec;
using testing::iota;
using testing::LogLines;

// True means a result was handed out, not that it is good: a block that breaks an open transfer
// also gives true and leaves flags 2 in the value. The event stays in a named local, so its bytes
// outlive the feedTransfer call that reads the block.
bool feed(CoreVectorData& value, const BlockSpec& layout) {
  auto event = blockEvent(layout);
  return value.feedTransfer(VectorBlock::fromEvent(event.payload(), 0));
}

// One step of a block sequence: the block, whether a result is handed out, and the error lines it logs.
struct Step {
  // Fed to the same value as the steps before it, so the outcome depends on what those left open,
  // lost or failed.
  BlockSpec block;
  // Also true for the step that ends a transfer as a failed value; the final flags tell the two
  // apart.
  bool delivers;
  // Holds the lines added by this step alone, in order; an empty list asserts that the step logs
  // no error.
  std::vector<std::string> errors;
};

// The final flags and bytes are compared once, after the last step. In a sequence that delivers
// nothing they describe the untouched value: flags 0 and no bytes.
struct Sequence {
  const char* name;
  std::vector<Step> steps;
  uint8_t finalFlags;
  std::vector<uint8_t> finalBytes;
};

// Fills the payload so that a byte's value equals its position in the stream: block(1, 6, 2, 2)
// carries {2, 3}. Joined blocks then read 0, 1, 2 and so on, and a lost or misplaced block shows
// in the bytes. The element type keeps its default, 0, which is one byte wide, so element counts
// here are byte counts too.
BlockSpec block(uint32_t number, uint64_t total, uint64_t offset, uint32_t elements, uint8_t flags = 0) {
  BlockSpec layout;
  layout.blockNumber = number;
  layout.totalElements = total;
  layout.blockOffset = offset;
  layout.blockElements = elements;
  layout.flags = flags;
  // The start value wraps at 256, so offset 20000 starts at 32. Long streams therefore repeat
  // their pattern, and tests on them compare sizes rather than bytes.
  layout.bytes = iota(elements, static_cast<uint8_t>(offset));
  return layout;
}

// Takes the layout by value and returns the changed copy, so a table row can alter one field
// inside an expression. The plain function pointer accepts lambdas without captures only.
BlockSpec with(BlockSpec layout, void (*change)(BlockSpec&)) {
  change(layout);
  return layout;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Sequence. Without it a failing case would be printed as a dump of the struct's raw bytes.
void PrintTo(const Sequence& sequence, std::ostream* os) { *os << sequence.name; }

class BlockSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(BlockSequence, DeliversAndLogsAsExpected) {
  // One value lives through the whole sequence, because the state that an earlier block leaves
  // behind is what the later steps test.
  CoreVectorData value;
  LogLines log;
  std::size_t errorsSoFar = 0;
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& step = GetParam().steps[i];
    EXPECT_EQ(feed(value, step.block), step.delivers) << "step " << i;
    const auto errors = log.at(Severity::error);
    // The log keeps growing over the sequence, so the step's own lines are those past the count
    // seen so far. In LostBlock the third step adds one line, and the fourth step's slice starts
    // at index 1.
    const std::vector<std::string> added(errors.begin() + static_cast<std::ptrdiff_t>(errorsSoFar), errors.end());
    EXPECT_EQ(added, step.errors) << "step " << i;
    errorsSoFar = errors.size();
  }
  EXPECT_EQ(value.flags, GetParam().finalFlags);
  // Dereferenced even when nothing was delivered, so data() must point to an empty vector, not be
  // null, on a fresh value and after a failed transfer.
  EXPECT_EQ(*value.data(), GetParam().finalBytes);
}

// Arguments of block() are number, total, offset, elements and flags. A transfer completes when
// offset plus elements reaches the total: in ThreeBlocks 4 + 2 = 6. Flag bit 1 alone is no failure
// there, while 2 and 3 both fail, and the value then ends with flags 2 whichever was sent. After a
// failure later blocks are skipped until a block 0 starts afresh, as in LostBlock. The order of
// checks shows too: a block that both skips numbers and carries the failure bit logs the lost
// blocks.
INSTANTIATE_TEST_SUITE_P(
    Table, BlockSequence,
    ::testing::Values(
        Sequence{"SingleBlock", {{block(0, 4, 0, 4), true, {}}}, 0, {0, 1, 2, 3}},
        Sequence{"EmptyVector", {{block(0, 0, 0, 0), true, {}}}, 0, {}},
        Sequence{"ThreeBlocks",
                 {{block(0, 6, 0, 2), false, {}}, {block(1, 6, 2, 2), false, {}}, {block(2, 6, 4, 2, 1), true, {}}},
                 0,
                 {0, 1, 2, 3, 4, 5}},
        Sequence{"LostBlock",
                 {{block(0, 8, 0, 2), false, {}},
                  {block(1, 8, 2, 2), false, {}},
                  {block(3, 8, 6, 2), true, {"Vector transfer: lost block(s) 2 - 2"}},
                  {block(4, 8, 8, 2), false, {"Vector transfer: skipped block 4 due to previous errors"}},
                  {block(0, 2, 0, 2), true, {}}},
                 0,
                 {0, 1}},
        Sequence{"Reordered",
                 {{block(0, 6, 0, 2), false, {}},
                  {block(2, 6, 4, 2), true, {"Vector transfer: lost block(s) 1 - 1"}},
                  {block(1, 6, 2, 2), false, {"Vector transfer: skipped block 1 due to previous errors"}}},
                 2,
                 {}},
        Sequence{"LaterBlockWithoutStart",
                 {{block(1, 6, 2, 2), false, {"Vector transfer: skipped block 1 due to previous errors"}}},
                 0,
                 {}},
        Sequence{"OverTotal",
                 {{block(0, 10, 0, 8), false, {}},
                  {block(1, 10, 8, 4), true, {"Vector transfer: received 12 elements, > 10 expected total elements"}},
                  {block(2, 10, 12, 1), false, {"Vector transfer: skipped block 2 due to previous errors"}}},
                 2,
                 {}},
        Sequence{"FailedFirstBlock",
                 {{block(0, 4, 0, 4, 2), true, {"Vector transfer: transfer from device failed with flags 2"}},
                  {block(0, 2, 0, 1), false, {}},
                  {block(1, 2, 1, 1), true, {}}},
                 0,
                 {0, 1}},
        // The device's failure word counts on every block, not only the first: the value is a failed one,
        // and the blocks after it add nothing.
        Sequence{"FailureBitOnTheLastOfThreeBlocks",
                 {{block(0, 6, 0, 2), false, {}},
                  {block(1, 6, 2, 2), false, {}},
                  {block(2, 6, 4, 2, 3), true, {"Vector transfer: transfer from device failed with flags 3"}}},
                 2,
                 {}},
        Sequence{"FailureBitOnAMiddleBlock",
                 {{block(0, 6, 0, 2), false, {}},
                  {block(1, 6, 2, 2, 2), true, {"Vector transfer: transfer from device failed with flags 2"}},
                  {block(2, 6, 4, 2, 3), false, {"Vector transfer: skipped block 2 due to previous errors"}},
                  {block(0, 1, 0, 1), true, {}}},
                 0,
                 {0}},
        Sequence{
            "FailureBitOnRefusedBlockEndsWithFailedValue",
            {{block(0, 4, 0, 2), false, {}}, {block(3, 4, 2, 2, 2), true, {"Vector transfer: lost block(s) 1 - 2"}}},
            2,
            {}},
        Sequence{"SequenceNumberChanged",
                 {{block(0, 4, 0, 2), false, {}},
                  {with(block(1, 4, 2, 2), [](BlockSpec& s) { s.sequenceNumber = 9; }),
                   true,
                   {"Vector transfer: sequence number has changed during transfer: 0->9"}}},
                 2,
                 {}},
        Sequence{"ElementTypeChanged",
                 {{block(0, 4, 0, 2), false, {}},
                  {with(block(1, 4, 2, 2), [](BlockSpec& s) { s.elementType = 1; }),
                   true,
                   {"Vector transfer: element type has changed during transfer: 0->1"}}},
                 2,
                 {}},
        Sequence{"OffsetInconsistent",
                 {{block(0, 4, 0, 2), false, {}},
                  {block(1, 4, 3, 1), true, {"Vector transfer: block offset inconsistency 2 != 3"}}},
                 2,
                 {}},
        Sequence{"TotalInconsistent",
                 {{block(0, 4, 0, 2), false, {}},
                  {block(1, 5, 2, 2), true, {"Vector transfer: total elements inconsistency 4 != 5"}}},
                 2,
                 {}},
        Sequence{"FirstBlockWithOffset",
                 {{block(0, 4, 1, 2), false, {"Vector transfer: invalid block offset 1 for the first block"}}},
                 0,
                 {}},
        Sequence{"FirstBlockWithUnknownType",
                 {{with(block(0, 4, 0, 4), [](BlockSpec& s) { s.elementType = 9; }),
                   false,
                   {"Vector transfer: invalid vector element type 9"}}},
                 0,
                 {}},
        Sequence{"FirstBlockWithTypeOutsideTheEnumeration",
                 {{with(block(0, 4, 0, 4), [](BlockSpec& s) { s.elementType = 145; }),
                   false,
                   {"Vector transfer: invalid vector element type 145"}}},
                 0,
                 {}},
        Sequence{"BlockLongerThanItsEvent",
                 {{with(block(0, 4, 0, 4), [](BlockSpec& s) { s.bytes.resize(3); }),
                   false,
                   {"Vector transfer: block 0 announces 4 bytes, but its event holds only 3"}}},
                 0,
                 {}},
        Sequence{"ExtraHeaderLongerThanStream",
                 {{with(block(0, 4, 0, 4), [](BlockSpec& s) { s.extraHeaderInfo = 2; }),
                   false,
                   {"Vector transfer: extra header of 8 bytes exceeds the stream of 4 bytes"}}},
                 0,
                 {}},
        Sequence{"TotalBeyondAnyStream",
                 {{with(block(0, 0, 0, 0),
                        [](BlockSpec& s) {
                          // The count itself has to be refused before it is turned into bytes: at
                          // two bytes per element the product does not fit in 64 bits and would
                          // wrap to 2^64 - 2. The log line accordingly names elements, not bytes
                          // as in TotalBeyondTheBound.
                          s.totalElements = UINT64_MAX;
                          // Type 1 has two-byte elements, which is what makes the byte size
                          // overflow; with type 0 the product would still fit.
                          s.elementType = 1;
                        }),
                   true,
                   {"Vector transfer: invalid total elements 18446744073709551615"}}},
                 2,
                 {}},
        // A vector larger than a connection keeps is refused at its first block, before any room is made
        // for it, as a failed value; the blocks after it add nothing. One of exactly that size is taken.
        Sequence{"TotalBeyondTheBound",
                 {{block(0, (uint64_t{1} << 30) + 1, 0, 2),
                   true,
                   {"Vector transfer: a vector of 1073741825 bytes is more than the 1024 MiB a connection keeps"}},
                  {block(1, (uint64_t{1} << 30) + 1, 2, 2),
                   false,
                   {"Vector transfer: skipped block 1 due to previous errors"}}},
                 2,
                 {}},
        Sequence{"TotalAtTheBound", {{block(0, uint64_t{1} << 30, 0, 2), false, {}}}, 0, {}}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

// The two blocks carry different timestamps, 500 and 600, so the result shows which one was kept.
// Users of the value see the time at which the transfer began, not when it completed.
TEST(VectorTransfer, ResultCarriesTheFirstBlockTimestampAndType) {
  CoreVectorData value;
  BlockSpec first = block(0, 2, 0, 1);
  first.timestamp = 500;
  BlockSpec second = block(1, 2, 1, 1);
  second.timestamp = 600;
  EXPECT_FALSE(feed(value, first));
  EXPECT_TRUE(feed(value, second));
  EXPECT_EQ(value.timestamp, 500u);
  EXPECT_EQ(value.elementType, 0u);
  EXPECT_TRUE(value.isValid());
  EXPECT_EQ(value.elementCount(), 2u);
}

TEST(VectorTransfer, FailedResultIsInvalidAndKeepsTheOldBuffers) {
  CoreVectorData value;
  ASSERT_TRUE(feed(value, block(0, 3, 0, 3)));
  // Kept as a pointer, not as a copy of the bytes. The failed block below carries the same three
  // bytes, so comparing contents could not tell a kept buffer from a replaced one.
  const auto before = value.data();
  BlockSpec failed = block(0, 3, 0, 3, 2);
  failed.timestamp = 77;
  ASSERT_TRUE(feed(value, failed));
  EXPECT_EQ(value.flags, 2);
  EXPECT_FALSE(value.isValid());
  // Flags and timestamp do come from the failed block, although the buffers stay those of the last
  // good transfer. Readers must therefore check isValid() before using the data.
  EXPECT_EQ(value.timestamp, 77u);
  EXPECT_EQ(value.data(), before);
}

// The total of 20 counts header and data together: 12 header bytes leave 8 of data. The first
// block brings just 8 bytes, so the header's last 4 arrive with the second, and the split can be
// made only on the joined stream, not block by block.
TEST(VectorTransfer, ExtraHeaderSpansBlocks) {
  CoreVectorData value;
  BlockSpec first = block(0, 20, 0, 8);
  // The low part is the header length in 4-byte words, 3 for 12 bytes. Bits 16 to 23 are the
  // version: 0x22 is 001 00010 in binary, so major 1 and minor 2. The top byte comes back as
  // extraHeaderInfoHigh.
  first.extraHeaderInfo = 3 | (0x22u << 16) | (0xABu << 24);
  BlockSpec second = block(1, 20, 8, 12);
  EXPECT_FALSE(feed(value, first));
  EXPECT_TRUE(feed(value, second));
  EXPECT_EQ(*value.extraHeader(), iota(12));
  EXPECT_EQ(*value.data(), iota(8, 12));
  // Counts data elements without the header, so it is 8 and not the announced 20.
  EXPECT_EQ(value.elementCount(), 8u);
  EXPECT_EQ(value.extraHeaderVersion(), (SemVer{1, 2, 0}));
  EXPECT_EQ(value.extraHeaderInfoHigh, 0xAB);
}

// A copy shares its buffers with the original, so completing a transfer must install a new buffer
// instead of writing into the old one. The second transfer is shorter, which makes an overwrite
// visible in the copy as {0, 1}.
TEST(VectorTransfer, DeliveredValuesNeverChangeWhenTheNextTransferCompletes) {
  CoreVectorData value;
  ASSERT_TRUE(feed(value, block(0, 3, 0, 3)));
  const CoreVectorData delivered(value);
  ASSERT_TRUE(feed(value, block(0, 2, 0, 2)));
  EXPECT_EQ(*delivered.data(), (std::vector<uint8_t>{0, 1, 2}));
  EXPECT_EQ(*value.data(), (std::vector<uint8_t>{0, 1}));
}

TEST(VectorTransfer, AnnouncedTotalReservesNoMoreThanWhatHasArrived) {
  // A first block that announces the largest vector taken, 1 GiB, but carries 16 bytes must not make the
  // client reserve the announced size (or any large share of it) before the data exists.
  VectorTransfer transfer;
  // Elements are one byte wide here, so the byte limit can be passed directly as the element
  // total.
  auto event = blockEvent(block(0, VectorTransfer::kMaxTotalBytes, 0, 16));
  transfer.addBlock(VectorBlock::fromEvent(event.payload(), 0));
  ASSERT_TRUE(transfer.ok);
  EXPECT_EQ(transfer.data, iota(16));
  // One MiB is a loose ceiling for 16 bytes: it leaves the first reservation free to change but
  // fails if room follows the announced total.
  EXPECT_LE(transfer.data.capacity(), std::size_t{1} << 20);

  // The stream still grows as its blocks come.
  VectorTransfer grown;
  // Offsets run 0, 16, 32 and 48, so the fourth block ends exactly at 64 and completes the
  // transfer.
  for (uint32_t n = 0; n < 4; ++n) {
    auto part = blockEvent(block(n, 64, 16 * n, 16));
    grown.addBlock(VectorBlock::fromEvent(part.payload(), 0));
  }
  EXPECT_TRUE(grown.complete && grown.ok);
  EXPECT_EQ(grown.data, iota(64));
}

// What an open transfer holds counts in the connection's bound: its buffer grows with its blocks but never
// past the total it announced, so an honest vector below the bound is not ended for room it would never use
// (a plain doubling takes a vector of 513 MiB to 1 GiB). Totals just past each doubling of the first room.
TEST(VectorTransfer, RoomGrowsNoFurtherThanTheAnnouncedTotal) {
  constexpr uint64_t kFirstRoom = VectorTransfer::kInitialReserveBytes;
  // The first two totals follow the constant, so they stay just past a growth step if it changes.
  // With kFirstRoom + 1 a plain doubling would hold 2 * kFirstRoom, almost twice the total.
  // 100'000 is five full blocks, and 300'001 is fifteen plus a last block of a single byte.
  for (const uint64_t total : std::vector<uint64_t>{kFirstRoom + 1, 2 * kFirstRoom + 8, 100'000, 300'001}) {
    VectorTransfer transfer;
    constexpr uint32_t kBlock = 20'000;
    for (uint32_t n = 0; uint64_t{n} * kBlock < total; ++n) {
      // Widened before multiplying, so the offset is computed in 64 bits like the total it is
      // compared with.
      const uint64_t offset = uint64_t{n} * kBlock;
      auto event =
          blockEvent(block(n, total, offset, static_cast<uint32_t>(std::min<uint64_t>(kBlock, total - offset))));
      transfer.addBlock(VectorBlock::fromEvent(event.payload(), 0));
      ASSERT_TRUE(transfer.ok) << total;
      // Checked after each block rather than at the end, since the room may overshoot at a growth
      // step in the middle of the transfer.
      EXPECT_LE(transfer.heldBytes(), total) << "total " << total << ", block " << n;
    }
    EXPECT_TRUE(transfer.complete) << total;
    EXPECT_EQ(transfer.data.size(), total);
  }
}

TEST(VectorData, CopiesShareBuffersAndAssignmentReReadsTheExtraHeader) {
  const CoreVectorData doubles(std::vector<double>{1.5, -2.5});
  EXPECT_EQ(doubles.elementType, 5u);
  EXPECT_EQ(doubles.elementCount(), 2u);
  CoreVectorData copy(doubles);
  // Compares pointers, not contents: a copy must refer to the same buffer. The same holds after
  // assign() below.
  EXPECT_EQ(copy.data(), doubles.data());
  CoreVectorData assigned;
  EXPECT_TRUE(assigned.assign(doubles));
  EXPECT_EQ(assigned.data(), doubles.data());
  const CoreVectorData bytes(std::vector<uint8_t>{1, 2, 3});
  EXPECT_EQ(bytes.elementType, 0u);
  EXPECT_EQ(bytes.elementCount(), 3u);
  // Having a type and elements does not make a value valid. One built straight from a vector
  // answers false, while one filled by a successful transfer answers true.
  EXPECT_FALSE(bytes.isValid());
}

// The major number takes the top three bits and the minor the lower five: 1.3 is 1 * 32 + 3 = 35,
// and 7.31 is 7 * 32 + 31 = 255, the largest pair that fits. No bits remain for the third number.
TEST(VectorData, SemVerPacking) {
  EXPECT_EQ((SemVer{0, 2, 0}).toPackedByte(), 2);
  EXPECT_EQ((SemVer{1, 3, 0}).toPackedByte(), 35);
  EXPECT_EQ((SemVer{7, 31, 0}).toPackedByte(), 255);
  EXPECT_EQ((SemVer{1, 0, 0}).toString(), "1.0.0");
}

// Runs the bytes through a real single-block transfer, so the conversions under test see a value
// as a connection would deliver it.
CoreVectorData valueOf(uint8_t type, const std::vector<uint8_t>& bytes) {
  CoreVectorData value;
  BlockSpec layout = block(0, 0, 0, 0);
  layout.elementType = type;
  // Element width in bytes by type: 1 for 0 and 6, 2 for 1, 4 for 2 and 4, 16 for 8, and 8 for the
  // rest, 3, 5 and 7. The byte count passed in must be a multiple of it, as the division below
  // drops a remainder. Two floats as type 7 are 8 bytes, hence one element.
  const std::size_t size =
      type == 0 || type == 6 ? 1 : (type == 1 ? 2 : (type == 2 || type == 4 ? 4 : (type == 8 ? 16 : 8)));
  layout.totalElements = bytes.size() / size;
  layout.blockElements = static_cast<uint32_t>(layout.totalElements);
  layout.bytes = bytes;
  // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return without a value and so
  // do not compile in a function that returns one.
  EXPECT_TRUE(feed(value, layout));
  return value;
}

// Copies the values in the machine's own byte order. T must be trivially copyable for the memcpy
// to be meaningful.
template <typename T>
std::vector<uint8_t> bytesOf(const std::vector<T>& values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

TEST(VectorData, IntegerExpansionByElementType) {
  // Fractions are cut toward zero, not rounded: -1.5 gives -1 and 3.99 gives 3.
  EXPECT_EQ(valueOf(5, bytesOf<double>({-1.5, 3.99})).toIntVector(), (std::vector<int32_t>{-1, 3}));
  // The same byte 0xFF is -1 as type 6, which is signed, and 255 as type 0 on the next line.
  EXPECT_EQ(valueOf(6, {0xFF, 0x41}).toIntVector(), (std::vector<int32_t>{-1, 65}));
  EXPECT_EQ(valueOf(0, {0xFF}).toIntVector(), (std::vector<int32_t>{255}));
  EXPECT_EQ(valueOf(1, bytesOf<uint16_t>({65535})).toIntVector(), (std::vector<int32_t>{65535}));
  EXPECT_EQ(valueOf(2, bytesOf<uint32_t>({0x80000000u})).toIntVector(), (std::vector<int32_t>{INT32_MIN}));
  // Wider integers keep their low 32 bits and are not clamped: 0x100000005 becomes 5, just as
  // 0x80000000 above becomes INT32_MIN.
  EXPECT_EQ(valueOf(3, bytesOf<uint64_t>({0x1'0000'0005ull})).toIntVector(), (std::vector<int32_t>{5}));
  EXPECT_EQ(valueOf(4, bytesOf<float>({-2.7f})).toIntVector(), (std::vector<int32_t>{-2}));
  // The results match clamping to the 64-bit range and then keeping the low 32 bits: the largest
  // int64 ends in 0xFFFFFFFF, which is -1, and the smallest ends in zeros. NaN gives 0.
  EXPECT_EQ(valueOf(5, bytesOf<double>({1e300, -1e300, std::nan("")})).toIntVector(), (std::vector<int32_t>{-1, 0, 0}));
  EXPECT_TRUE(valueOf(7, bytesOf<float>({1.0f, 2.0f})).toIntVector().empty());
}

TEST(VectorData, ComplexViews) {
  const CoreVectorData floats = valueOf(7, bytesOf<float>({1.0f, -2.0f}));
  EXPECT_EQ(floats.toComplexVector(), (std::vector<std::complex<double>>{{1.0, -2.0}}));
  CoreVectorData value = valueOf(0, {1, 2});
  // A type that is not complex yields an empty vector instead of a conversion or an exception.
  EXPECT_TRUE(value.toComplexVector().empty());
  // Replaces the type along with the data: the value was type 0 and must now report 8, or the span
  // below would be read with the wrong width.
  value.setComplexData({{1.0, 2.0}, {3.0, 4.0}});
  EXPECT_EQ(value.elementType, 8u);
  const auto [pointer, count] = value.complexDoubleSpan();
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(pointer[1], std::complex<double>(3.0, 4.0));
  // Neighbours form pairs after scaling, so 2 and -4 become (1, -2). The 6 has no partner and is
  // dropped.
  EXPECT_EQ(makeScaledComplexPairs({2, -4, 6}, 0.5), (std::vector<std::complex<double>>{{1.0, -2.0}}));
}

// Zero-filled, so a test sets just the fields it checks.
std::vector<uint8_t> extraHeader(std::size_t n) {
  std::vector<uint8_t> h(n, 0);
  return h;
}

// Uses memcpy so that the offset need not be aligned for T. The caller keeps offset + sizeof(T)
// within the vector, and T must be spelled out, since it decides how many bytes are written.
template <typename T>
void putAt(std::vector<uint8_t>& bytes, std::size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// Feeds one block whose stream is `header` followed by `data`, with the given version byte.
template <typename Value>
bool feedWithHeader(Value& value, uint8_t version, const std::vector<uint8_t>& header, std::vector<uint8_t> data = {}) {
  BlockSpec layout;
  layout.elementType = 0;
  // Length in 4-byte words at the bottom, version from bit 16: the 64-byte scope header with
  // version 0x02 gives 0x20010. A header size that is not a multiple of 4 would push its last
  // bytes into the data.
  layout.extraHeaderInfo = static_cast<uint32_t>(header.size() / 4) | (uint32_t{version} << 16);
  layout.bytes = header;
  layout.bytes.insert(layout.bytes.end(), data.begin(), data.end());
  layout.totalElements = layout.bytes.size();
  layout.blockElements = static_cast<uint32_t>(layout.bytes.size());
  return feed(value, layout);
}

// Nearly every field gets a different value, so a decoder that reads a wrong offset is caught.
// Bytes 48 to 63 belong to version 0.2 and are present for 0.1 as well, which must ignore them.
std::vector<uint8_t> scopeHeader() {
  std::vector<uint8_t> h = extraHeader(64);
  putAt<uint64_t>(h, 0, 111);
  putAt<uint32_t>(h, 8, 222);
  // Zero here selects real samples; the conversion test sets bit 16 of this word to get complex
  // pairs.
  putAt<uint32_t>(h, 12, 0);
  putAt<double>(h, 16, 0.5);
  putAt<double>(h, 24, 1e6);
  putAt<uint64_t>(h, 32, 333);
  putAt<uint32_t>(h, 40, 4);
  putAt<uint32_t>(h, 44, 5);
  putAt<uint32_t>(h, 48, 6);
  putAt<uint32_t>(h, 52, 7);
  putAt<uint32_t>(h, 56, 8);
  putAt<uint32_t>(h, 60, 9);
  return h;
}

TEST(FenwyVectorData, ScopeVersion01ReadsTheFirst48Bytes) {
  FenwyScopeVectorData value;
  ASSERT_TRUE(feedWithHeader(value, 0x01, scopeHeader()));
  EXPECT_TRUE(value.extraHeaderDecoded);
  EXPECT_EQ(value.sampletimestamp, 111u);
  EXPECT_EQ(value.dt, 222u);
  EXPECT_EQ(value.scaling, 0.5);
  EXPECT_EQ(value.centerfreq, 1e6);
  EXPECT_EQ(value.triggertimestamp, 333u);
  EXPECT_EQ(value.inputselect, 4u);
  EXPECT_EQ(value.averagecount, 5u);
  // The header does hold 6 and 7 for these two fields, so reading 1 proves that version 0.1 stops
  // at byte 48 and leaves the defaults.
  EXPECT_EQ(value.segments, 1u);
  EXPECT_EQ(value.totalsegments, 1u);
}

TEST(FenwyVectorData, ScopeVersion02ReadsTheSegmentFields) {
  FenwyScopeVectorData value;
  ASSERT_TRUE(feedWithHeader(value, 0x02, scopeHeader()));
  EXPECT_EQ(value.segments, 6u);
  EXPECT_EQ(value.totalsegments, 7u);
  EXPECT_EQ(value.firstsegmentindex, 8u);
  EXPECT_EQ(value.missedtriggers, 9u);
}

// Version byte 0x20 has 1 in its top three bits, so it means 1.0.0. The refusal leaves
// feedTransfer as an exception, not as a failed value, and the fields stay undecoded.
TEST(FenwyVectorData, MajorVersionOneIsRefused) {
  FenwyScopeVectorData value;
  try {
    feedWithHeader(value, 0x20, scopeHeader());
    FAIL() << "no exception";
  } catch (const QVVersionException& e) {
    EXPECT_STREQ(e.what(),
                 "The extra header version sent by the device (1.0.0) is not supported. Consider to upgrade the "
                 "Quorvel API.");
  }
  EXPECT_FALSE(value.extraHeaderDecoded);
}

// With no header there is nothing to miss, so the decoded flag is true and scaling keeps its
// default of 1.0.
TEST(FenwyVectorData, VersionZeroReadsNothingButCountsAsDecoded) {
  FenwyResultLoggerVectorData value;
  ASSERT_TRUE(feedWithHeader(value, 0x00, {}, {1, 2}));
  EXPECT_TRUE(value.extraHeaderDecoded);
  EXPECT_EQ(value.scaling, 1.0);
}

TEST(FenwyVectorData, ShortExtraHeaderIsLoggedAndLeftUndecoded) {
  FenwyDemodulatorVectorData value;
  LogLines log;
  // The version asks for 52 bytes and gets 48. The transfer itself still succeeds and is
  // delivered; extraHeaderDecoded is what tells a reader not to rely on the fields.
  ASSERT_TRUE(feedWithHeader(value, 0x02, extraHeader(48)));
  EXPECT_FALSE(value.extraHeaderDecoded);
  EXPECT_EQ(
      log.at(Severity::error),
      std::vector<std::string>{
          "Vector extra header of 48 bytes is too short for version 0.2.0, which needs 52 bytes; fields not decoded."});
}

TEST(FenwyVectorData, DemodulatorAndResultLoggerFields) {
  std::vector<uint8_t> h = extraHeader(52);
  putAt<uint64_t>(h, 0, 1);
  putAt<uint32_t>(h, 8, 2);
  putAt<uint8_t>(h, 12, 0x3);
  putAt<uint8_t>(h, 13, 4);
  putAt<uint32_t>(h, 16, 5);
  putAt<uint32_t>(h, 20, 6);
  putAt<uint32_t>(h, 24, 7);
  putAt<uint32_t>(h, 28, 8);
  putAt<double>(h, 32, 9.5);
  putAt<double>(h, 40, 10.5);
  putAt<uint16_t>(h, 48, 11);
  putAt<uint16_t>(h, 50, 12);
  FenwyDemodulatorVectorData demod;
  ASSERT_TRUE(feedWithHeader(demod, 0x02, h, {7, 7}));
  EXPECT_EQ(demod.timestamp, 1u);
  // The derived class has a timestamp of its own that hides the one in the base, so the cast is
  // needed to reach the block's time. The header's 1 must not overwrite it.
  EXPECT_EQ(static_cast<const CoreVectorData&>(demod).timestamp, 1000u);
  EXPECT_EQ(demod.timestampdiff, 2u);
  EXPECT_TRUE(demod.abortconfig);
  EXPECT_EQ(demod.triggersource, 4);
  EXPECT_EQ(demod.triggerlength, 5u);
  EXPECT_EQ(demod.triggerindex, 6u);
  EXPECT_EQ(demod.triggertag, 7u);
  EXPECT_EQ(demod.awgtag, 8u);
  EXPECT_EQ(demod.scaling, 9.5);
  EXPECT_EQ(demod.centerfreq, 10.5);
  EXPECT_EQ(demod.oscillatorsource, 11);
  EXPECT_EQ(demod.signalsource, 12);
  EXPECT_EQ(*demod.data(), (std::vector<uint8_t>{7, 7}));

  FenwyResultLoggerVectorData logger;
  // The logger reads the same first 32 bytes with another layout, so the expected values below are
  // those bytes regrouped.
  ASSERT_TRUE(feedWithHeader(logger, 0x01, std::vector<uint8_t>(h.begin(), h.begin() + 32)));
  EXPECT_EQ(logger.headerStamp, 1u);
  EXPECT_EQ(logger.headerInfoA, 2u);
  // Bytes 12 and 13, set above as 3 and 4, are read here as one little-endian 32-bit word: 0x0403.
  EXPECT_EQ(logger.headerInfoB, 0x403u);
  double scaling;
  double centerfreq;
  // The integers 5 and 6 at offsets 16 and 20 form one double in this layout, so the expected
  // value is taken from the same bytes rather than written out.
  std::memcpy(&scaling, h.data() + 16, sizeof scaling);
  std::memcpy(&centerfreq, h.data() + 24, sizeof centerfreq);
  EXPECT_EQ(logger.scaling, scaling);
  EXPECT_EQ(logger.centerfreq, centerfreq);
}

TEST(FenwyVectorData, ScopeSamplesScaleToDoublesOrComplexPairs) {
  std::vector<uint8_t> h = scopeHeader();
  FenwyScopeVectorData real;
  ASSERT_TRUE(feedWithHeader(real, 0x01, h, {2, 4}));
  // Conversion is a separate step after delivery. It multiplies by the header's scaling, 0.5, so
  // {2, 4} becomes {1.0, 2.0}, and it changes the element type from 0 to 5.
  real.convertSamples();
  EXPECT_EQ(real.elementType, 5u);
  EXPECT_EQ(*real.data(), bytesOf<double>({1.0, 2.0}));

  // The same two samples now make one complex number, (1, 2), instead of two doubles.
  putAt<uint32_t>(h, 12, 1u << 16);
  FenwyScopeVectorData complex;
  ASSERT_TRUE(feedWithHeader(complex, 0x01, h, {2, 4}));
  complex.convertSamples();
  EXPECT_EQ(complex.toComplexVector(), (std::vector<std::complex<double>>{{1.0, 2.0}}));
}

}  // namespace
}  // namespace vexal
