// Scope block and frame headers read from hand-built messages.
#include <gtest/gtest.h>

#include "connection/binmsg/ScopeFrameHeader.h"
#include "connection/support/BlockBuilder.h"
#include "foundation/Exceptions.h"

namespace vexal {
namespace {

// Builds scope payloads byte by byte and checks what the header parsers read from them, without a
// server. The block header is parsed from a whole message and supplies the encoding and frame size
// that the frame header parser then needs to judge a frame. The message made here only points into
// the payload, so the payload must outlive it.
SessionRawSequence messageOver(const test::Bytes& payload) {
  SessionRawSequence message;
  message.type = 15;
  message.data = payload.data();
  message.length = static_cast<uint32_t>(payload.size());
  return message;
}

TEST(ScopeBlockHeader, LegacyFrameSizeTellsTheEncoding) {
  struct Case {
    uint16_t frameSize;
    uint16_t encoding;
    double clockBase;
  };
  // After the 52-byte frame header, 64 and 320 bytes of data are multiples of 64 and mean encoding
  // 1; 68 is a multiple of 4 only and means 2; 66 is neither and gives 0 with no clock base.
  const Case cases[] = {{116, 1, 1.8e9}, {120, 2, 60e6}, {118, 0, 0.0}, {52 + 64 * 5, 1, 1.8e9}};
  for (const Case& c : cases) {
    test::Bytes value;
    test::putU16(value, c.frameSize);
    value.resize(value.size() + c.frameSize);
    const auto payload = test::nodeDataPayload(35, 1, "/dev1/scopes/0/wave", value);
    const ScopeBlockHeader block = parseScopeBlockHeader(messageOver(payload));
    EXPECT_EQ(block.encoding, c.encoding) << c.frameSize;
    EXPECT_EQ(block.clockBase, c.clockBase) << c.frameSize;
    EXPECT_EQ(block.frameSize, c.frameSize);
    EXPECT_TRUE(block.complete);
  }
}

TEST(ScopeBlockHeader, MessageShorterThanItsFramesIsIncompleteAndShortHeadsAreCorrupted) {
  test::Bytes value;
  test::putU16(value, 6);
  test::putU64(value, 0);
  test::putU16(value, 120);
  // Two frames of 120 bytes need 240, and only 220 follow the head. That is reported through
  // complete, whereas a head that is itself cut short throws.
  value.resize(value.size() + 120 + 100);
  const auto payload = test::nodeDataPayload(35, 2, "/p", value);
  EXPECT_FALSE(parseScopeBlockHeader(messageOver(payload)).complete);
  const auto cut = test::nodeDataPayload(35, 2, "/p", test::Bytes{6, 0, 0});
  EXPECT_THROW(parseScopeBlockHeader(messageOver(cut)), QVException);
}

/// A 52-byte frame header with the given data words, over `dataBytes` bytes of data.
test::Bytes frame(uint32_t dwords, uint32_t dataBytes, uint8_t rate = 0) {
  test::Bytes out;
  // The top byte of the first three words carries other fields: the rate here, then the low and
  // high byte of control, which join to 0x123D. The trigger time is split as well, its low word
  // 100 standing well before its high word 1.
  test::putU32(out, 7u | uint32_t{rate} << 24);
  test::putU32(out, 2u | 0x3Du << 24);  // totalFrames 2, control low byte 0x3D
  test::putU32(out, 1u | 0x12u << 24);  // frameNumber 1, control high byte 0x12
  test::putU16(out, 4);
  test::putU16(out, 0);
  test::putU32(out, 100);
  test::putU32(out, 640);
  test::putU32(out, 0x3F800000);
  test::putU32(out, 0x40000000);
  test::putU32(out, static_cast<uint32_t>(-5));
  test::putU32(out, dwords);
  test::putU32(out, 1);
  test::putU64(out, 200);
  out.resize(out.size() + dataBytes);
  return out;
}

TEST(ScopeFrameHeader, FieldsAndTheDeclaredSizeCheck) {
  ScopeBlockHeader block;
  block.encoding = 2;
  block.frameSize = 52 + 64;
  const test::Bytes good = frame(16, 64);
  const ScopeFrameHeader h = parseScopeFrameHeader(good.data(), block);
  EXPECT_TRUE(h.valid);
  EXPECT_EQ(h.sequence, 7u);
  EXPECT_EQ(h.totalFrames, 2u);
  EXPECT_EQ(h.frameNumber, 1u);
  EXPECT_EQ(h.control, 0x123D);
  EXPECT_EQ(h.channelCount, 1u);  // enable mask 1
  EXPECT_EQ(h.triggerTS, (uint64_t{1} << 32) | 100);
  EXPECT_EQ(h.preTrigger, -5);
  EXPECT_EQ(h.dataSizeInSamples, 32u);
  EXPECT_EQ(h.toString(),
            "[sequence=7, totalFrames=2, frameNumber=1, control=4669, channelCount=1, segment=4, missedTriggers=0, "
            "rate=0, length=640, preTrigger=-5, dataSizeInDWords=16, triggerTS=4294967396, lastTS=200, gain0=1, "
            "gain1=2, dataSizeInSamples=32]");

  // A header that declares more (or no) data than the frame carries is refused.
  for (uint32_t declared : {17u, 15u, 0u, 0x40000000u}) {
    const test::Bytes bad = frame(declared, 64);
    EXPECT_FALSE(parseScopeFrameHeader(bad.data(), block).valid) << declared;
  }
  block.encoding = 4;
  EXPECT_FALSE(parseScopeFrameHeader(good.data(), block).valid);
  const test::Bytes fast = frame(16, 64, 255);
  block.encoding = 2;
  EXPECT_EQ(parseScopeFrameHeader(fast.data(), block).rateShift(), 63u);
}

TEST(ScopeFrameHeader, InputNumbersCombineWithTheirExtension) {
  // A zero extension returns the input as it is; the combining formula would turn 9 into 17. In
  // the last case the sum is 0x1F7, and the 8-bit result keeps 0xF7.
  EXPECT_EQ(combineInput(9, 0), 9);
  EXPECT_EQ(combineInput(9, 1), ((8 | 16) * 2) | 1);
  EXPECT_EQ(combineInput(5, 2), (32 * 2) | 5);
  EXPECT_EQ(combineInput(0xF, 0xF), static_cast<uint8_t>(((8 | 0xF0) * 2) | 7));
}

}  // namespace
}  // namespace vexal
