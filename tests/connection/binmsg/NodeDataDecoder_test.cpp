// Decoding of node-data messages and vector frames into poll events.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "connection/binmsg/NodeDataDecoder.h"
#include "connection/support/BlockBuilder.h"
#include "foundation/Exceptions.h"
#include "support/LogCapture.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using test::Bytes;
using test::thrownText;
// Feeds hand-built message payloads to the decoder and checks the event it fills, the exception
// text or the log records. The fixture turns payload bytes into a message, decodes it into one
// reused event and reads the result back through a vector-head view of the event's data. Vector
// tests nest two layers: a frame with time stamp, length and header words goes in as the value of
// a node-data payload. The last test needs no event and checks the reader of command statuses.
const std::string decoderCorruptedText =
    "Corrupted data detected in the communication between an API session and the data server.";

/// One event buffer per test, and messages whose payload bytes it keeps alive.
class EventDecoding : public ::testing::Test {
 protected:
  // The returned message only points into payload_, so it is valid until the next call replaces
  // those bytes. Type 15 is the one decoded as a node value here; another type has to be passed
  // explicitly.
  SessionRawSequence message(const Bytes& payload, MessageType type = 15) {
    payload_ = payload;
    SessionRawSequence m;
    m.type = type;
    m.length = static_cast<uint32_t>(payload_.size());
    m.data = payload_.empty() ? nullptr : payload_.data();
    return m;
  }
  // The event is not cleared first, so a second fill in the same test starts from what the
  // previous one left there.
  void fill(const Bytes& payload) { ApiDeserializer::fillEvent(message(payload), *event_); }
  // Meaningful only after a vector frame was decoded; for a plain value the same bytes are the
  // value itself.
  const QVVectorData& head() const { return *reinterpret_cast<const QVVectorData*>(event_->data); }
  const unsigned char* vectorBytes() const { return event_->data + offsetof(QVVectorData, data); }

  std::unique_ptr<QVEvent> event_ = std::make_unique<QVEvent>();
  Bytes payload_;
};

/// Vector frame: time stamp, frame length, eight header words, data.
Bytes vectorFrame(uint64_t timeStamp, const std::array<uint32_t, 8>& words, const Bytes& data) {
  // The length field covers the eight words (32 bytes) and the data, but not the ten bytes of time
  // stamp and length before them: 256 data bytes give 288. Being 16 bits wide, it can describe at
  // most 65503 data bytes.
  Bytes out;
  test::putU64(out, timeStamp);
  test::putU16(out, static_cast<uint16_t>(32 + data.size()));
  for (uint32_t w : words) test::putU32(out, w);
  test::putBytes(out, data);
  return out;
}

TEST_F(EventDecoding, PlainValueIsCopiedVerbatimWithPathAndCount) {
  const Bytes value = test::patternBytes(64 * 3, 4);
  fill(test::nodeDataPayload(3, 3, "/dev1234/demods/0/sample", value));
  EXPECT_EQ(event_->valueType, 3u);
  EXPECT_EQ(event_->count, 3u);
  EXPECT_STREQ(event_->path, "/dev1234/demods/0/sample");
  // The value pointer must lead into the event's own buffer, not into the message.
  EXPECT_EQ(event_->value, static_cast<void*>(event_->data));
  EXPECT_EQ(0, std::memcmp(event_->data, value.data(), value.size()));
}

TEST_F(EventDecoding, PathOf255FitsAnd256IsRefusedBeforeItsBytesAreChecked) {
  fill(test::nodeDataPayload(1, 1, std::string(255, 'p'), test::patternBytes(8, 1)));
  EXPECT_EQ(std::strlen(event_->path), 255u);
  // Named by the bytes of it that came, at most 255 of them.
  const std::string tooLong = "The node path contained in the message sequence is too large. The data server sent node "
                              "data of a path of 256 bytes: '";
  // The path is 256 bytes: a slash, the byte E9 and 254 letters. The text shows the first 255 of
  // them, hence 253 letters, with the unprintable byte escaped and dots for the rest.
  EXPECT_EQ(thrownText<QVException>([&] { fill(test::nodeDataPayload(1, 1, "/\xe9" + std::string(254, 'p'), {})); }),
            tooLong + "/\\xe9" + std::string(253, 'p') + "...'.");
  Bytes truncated;
  test::putU16(truncated, 1);
  test::putU32(truncated, 1);
  test::putU16(truncated, 256);  // path bytes absent: the length check still comes first
  EXPECT_EQ(thrownText<QVException>([&] { fill(truncated); }), tooLong + "...'.");
}

TEST_F(EventDecoding, PayloadLimitIsTheEventDataSize) {
  const std::string path = "/dev1/big";
  // Exactly maxEventSize bytes still fit, and the last one must have been written; one byte more
  // is refused below.
  fill(test::nodeDataPayload(7, 1, path, Bytes(maxEventSize, 0x5A)));
  EXPECT_EQ(event_->data[maxEventSize - 1], 0x5A);
  test::LogCapture log;
  EXPECT_THROW(fill(test::nodeDataPayload(7, 1, path, Bytes(maxEventSize + 1, 0x5A))), ApiLengthException);
  EXPECT_TRUE(log.contains(logging::Severity::error, "Node data larger than max event size"));
}

TEST_F(EventDecoding, MessageOfAnotherTypeIsNotANodeValue) {
  EXPECT_EQ(thrownText<QVException>([&] {
              // Two bytes are also too few for the head fields, so this text shows that the type
              // is judged before the payload is read.
              ApiDeserializer::fillEvent(message({1, 0}, 6), *event_);
            }),
            "The message sequence contents do not represent a node value.");
}

TEST_F(EventDecoding, ShortHeadFieldsAreCorruptedData) {
  // Type (2 bytes), count (4) and path length (2) make a head of 8 bytes. The sizes end before it,
  // inside the type, inside the count and inside the path length.
  for (size_t size : {0u, 1u, 5u, 7u}) {
    Bytes payload = test::nodeDataPayload(1, 1, "/a/b", {});
    payload.resize(size);
    EXPECT_EQ(thrownText<QVException>([&] { fill(payload); }), decoderCorruptedText) << size;
  }
  Bytes missingPath = test::nodeDataPayload(1, 1, "/a/b", {});
  // The value is empty, so the byte cut off is the last one of the path.
  missingPath.resize(missingPath.size() - 1);
  EXPECT_EQ(thrownText<QVException>([&] { fill(missingPath); }), decoderCorruptedText);
}

/// Vector frames: header words -> QVVectorData fields.
struct VectorCase {
  const char* name;
  std::array<uint32_t, 8> words;  // frames, index, element type, total bytes, error, offset words, -, extra
  size_t dataBytes;
  uint64_t totalElements, blockOffset;
  uint32_t blockElements;
  uint8_t flags;
};

TEST_F(EventDecoding, VectorFrameTable) {
  // Offsets count 4-byte words, results count elements. For the middle frame, 800 bytes of 8-byte
  // doubles are 100 elements, offset 64 words is 256 bytes or element 32, and 256 data bytes are
  // 32 elements. Flag 0x01 marks the last frame (index = frames - 1), 0x02 a failed transfer. In
  // the case beyond the total, the data starts at byte 16 of 40, so only 24 of its 40 bytes count:
  // 6 elements of 4 bytes.
  const std::vector<VectorCase> cases = {
      {"middle frame of doubles", {3, 1, 5, 800, 0, 64, 0, 0x00120003}, 256, 100, 32, 32, 0x00},
      {"last of three", {3, 2, 5, 800, 0, 128, 0, 0}, 288, 100, 64, 36, 0x01},
      {"first of three", {3, 0, 5, 800, 0, 0, 0, 0}, 256, 100, 0, 32, 0x00},
      {"error word with last frame", {3, 2, 5, 800, 1, 128, 0, 0}, 288, 100, 64, 36, 0x03},
      {"data a word or more beyond the total flags a failed transfer", {1, 0, 2, 40, 0, 4, 0, 0}, 40, 10, 4, 6, 0x03},
      {"the padding of the last word is not counted", {1, 0, 0, 10, 0, 0, 0, 0}, 12, 10, 0, 10, 0x01},
      {"empty frame", {1, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0x01},
      {"complex doubles", {1, 0, 8, 160, 0, 0, 0, 0}, 160, 10, 0, 10, 0x01},
  };
  for (const auto& c : cases) {
    const Bytes data = test::patternBytes(c.dataBytes, 7);
    fill(test::nodeDataPayload(67, 1, "/dev1/vec", vectorFrame(0x1122334455667788ull, c.words, data)));
    EXPECT_EQ(head().timeStamp, 0x1122334455667788ull) << c.name;
    EXPECT_EQ(head().sequenceNumber, 0u) << c.name;
    EXPECT_EQ(head().blockNumber, c.words[1]) << c.name;
    EXPECT_EQ(head().totalElements, c.totalElements) << c.name;
    EXPECT_EQ(head().blockOffset, c.blockOffset) << c.name;
    EXPECT_EQ(head().blockElements, c.blockElements) << c.name;
    EXPECT_EQ(head().flags, c.flags) << c.name;
    EXPECT_EQ(head().elementType, c.words[2]) << c.name;
    EXPECT_EQ(head().extraHeaderInfo, c.words[7]) << c.name;
    // The count is the one of the message, not the number of vector elements.
    EXPECT_EQ(event_->count, 1u) << c.name;
    // All data bytes are compared, including the 2 of padding and the 16 beyond the total that
    // blockElements leaves out: they are copied though not counted. The empty frame is skipped
    // because its data pointer may be null.
    if (!data.empty()) {
      EXPECT_EQ(0, std::memcmp(vectorBytes(), data.data(), data.size())) << c.name;
    }
  }
}

TEST_F(EventDecoding, VectorHeadSitsAt296BytesAsTheCInterfaceExpects) {
  EXPECT_EQ(offsetof(QVVectorData, data), 296u);
  EXPECT_EQ(offsetof(QVVectorData, extraHeaderInfo), 40u);
  // The data begins 8 bytes after the value pointer's own offset, so no other field fits between
  // them where pointers have 8 bytes.
  EXPECT_EQ(offsetof(QVEvent, data) - offsetof(QVEvent, value), 8u);
}

TEST_F(EventDecoding, AllVectorValueTypesDecodeAsFramesButNot68) {
  for (uint16_t type : {67, 69, 70, 71, 72}) {
    fill(test::nodeDataPayload(type, 1, "/v", vectorFrame(5, {1, 0, 0, 4, 0, 0, 0, 0}, {1, 2, 3, 4})));
    EXPECT_EQ(head().blockElements, 4u) << type;
  }
  // Type 68 has no frame to parse: its 96 bytes must arrive unchanged from the start of the
  // event's data.
  const Bytes raw = test::patternBytes(96, 2);
  fill(test::nodeDataPayload(68, 1, "/imp", raw));
  EXPECT_EQ(0, std::memcmp(event_->data, raw.data(), raw.size()));
}

TEST_F(EventDecoding, ErrorFramesFlagTheTransfer) {
  {
    test::LogCapture log;
    Bytes frame;
    test::putU64(frame, 9);
    // With length 0 no header words follow. The time stamp and the message's count still reach the
    // event, while the block stays empty.
    test::putU16(frame, 0);
    fill(test::nodeDataPayload(67, 2, "/v", frame));
    EXPECT_EQ(head().flags, 0x02);
    EXPECT_EQ(head().blockElements, 0u);
    EXPECT_EQ(head().timeStamp, 9u);
    EXPECT_EQ(event_->count, 2u);
    EXPECT_TRUE(log.contains(logging::Severity::error,
                             "Found a vector transfer error by payload length 0, which will trigger a flag 0x02."));
  }
  {
    test::LogCapture log;
    Bytes frame;
    test::putU64(frame, 9);
    // A length of 4 is below the 32 header bytes yet accepted as an error report made of two
    // 16-bit values. Once one of those bytes is missing, the frame is corrupted data instead.
    test::putU16(frame, 4);
    test::putU16(frame, 3);
    test::putU16(frame, 0);
    fill(test::nodeDataPayload(67, 1, "/v", frame));
    EXPECT_EQ(head().flags, 0x02);
    EXPECT_EQ(head().totalElements, 0u);
    EXPECT_TRUE(log.contains("Error on vector read: "));
    frame.resize(frame.size() - 1);
    EXPECT_EQ(thrownText<QVException>([&] { fill(test::nodeDataPayload(67, 1, "/v", frame)); }), decoderCorruptedText);
  }
}

TEST_F(EventDecoding, BadVectorFramesAreRefused) {
  // Unknown element type: said as such, not as a buffer too small.
  EXPECT_EQ(thrownText<QVTypeMismatchException>([&] {
              fill(test::nodeDataPayload(67, 1, "/v", vectorFrame(1, {1, 0, 9, 8, 0, 0, 0, 0}, Bytes(8))));
            }),
            "The data server sent a vector frame of the unknown element type 9.");
  // Frame length below the header: the data length wraps and cannot be present.
  Bytes shortFrame;
  test::putU64(shortFrame, 1);
  // 20 - 32 is negative, so as an unsigned length it becomes huge. All eight words are present,
  // which leaves the data length as the reason for the refusal.
  test::putU16(shortFrame, 20);
  for (int i = 0; i < 8; ++i) test::putU32(shortFrame, 0);
  EXPECT_EQ(thrownText<QVException>([&] { fill(test::nodeDataPayload(67, 1, "/v", shortFrame)); }),
            decoderCorruptedText);
  // Announced data bytes missing.
  Bytes missing = vectorFrame(1, {1, 0, 0, 16, 0, 0, 0, 0}, Bytes(16));
  missing.resize(missing.size() - 1);
  EXPECT_EQ(thrownText<QVException>([&] { fill(test::nodeDataPayload(67, 1, "/v", missing)); }), decoderCorruptedText);
}

TEST_F(EventDecoding, AFramePastItsVectorsTotalIsAFailedTransferAndOnlyAWordsPaddingIsCut) {
  // (offset in words, data bytes, total bytes): what the frame holds of the vector, and whether it is
  // flagged as a failed transfer. Frames carry whole words: up to 3 bytes past the total fill the last one.
  struct FrameCase {
    uint32_t offsetWords;
    uint32_t dataBytes;
    uint32_t totalBytes;
    uint32_t elements;
    bool failed;
  };
  // With offset 1 word and total 5, one byte remains and the other 3 of the 4 are padding, so
  // nothing failed. With 12 bytes against a total of 8, the surplus is a full word and the frame
  // is flagged. Offsets 11 and 3 words start past the end and hold nothing. The two huge offsets
  // guard against 32-bit wrapping: 0x40000001 words would become byte 4, seemingly inside the
  // vector, and 0xFFFFFFFF words would wrap once the 8 data bytes are added.
  const std::vector<FrameCase> cases = {
      {0, 8, 8, 8, false},           {0, 8, 5, 5, false}, {1, 4, 5, 1, false},
      {0, 12, 8, 8, true},           {0, 64, 8, 8, true}, {1, 8, 8, 4, true},
      {11, 8, 40, 0, true},          {3, 8, 8, 0, true},  {0x40000001u, 8, 40, 0, true},
      {0xFFFFFFFFu, 8, 40, 0, true},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.offsetWords) + " " + std::to_string(c.dataBytes) + " " +
                 std::to_string(c.totalBytes));
    fill(test::nodeDataPayload(67, 1, "/v",
                               vectorFrame(1, {2, 0, 0, c.totalBytes, 0, c.offsetWords, 0, 0}, Bytes(c.dataBytes))));
    EXPECT_EQ(head().blockElements, c.elements);
    // Only the failure bit is compared, so the last-frame bit plays no part in this table.
    EXPECT_EQ((head().flags & 0x02) != 0, c.failed);
  }
}

TEST_F(EventDecoding, AsciizFrameIsTerminatedAndWarnsAboutInnerNul) {
  test::LogCapture log;
  fill(test::nodeDataPayload(67, 1, "/dev1/text", vectorFrame(1, {1, 0, 6, 4, 0, 0, 0, 0}, {'a', 'b', 0, 'd'})));
  EXPECT_EQ(head().blockElements, 4u);
  // The terminator goes behind the four elements and is not counted in blockElements.
  EXPECT_EQ(vectorBytes()[4], 0);
  EXPECT_TRUE(log.contains(logging::Severity::warning,
                           "Vector frame of type ASCIIZ contains null-characters (/dev1/text). The number of vector "
                           "elements (4) does not match the string length (2)."));
  test::LogCapture quiet;
  // The event still holds the previous text with 'd' at index 3, so reading back "xyz" requires
  // the terminator to be written over it.
  fill(test::nodeDataPayload(67, 1, "/dev1/text", vectorFrame(1, {1, 0, 6, 3, 0, 0, 0, 0}, {'x', 'y', 'z'})));
  EXPECT_STREQ(reinterpret_cast<const char*>(vectorBytes()), "xyz");
  EXPECT_TRUE(quiet.records().empty());
}

TEST(PayloadReader, CommandStatusWithAndWithoutText) {
  // The message borrows the payload's bytes, which live until the call is over.
  auto status = [](const Bytes& payload) {
    SessionRawSequence m;
    m.type = 16;
    m.length = static_cast<uint32_t>(payload.size());
    m.data = payload.data();
    return readCommandStatus(m);
  };
  // The code is little-endian: bytes 1C 80 read as 0x801C. Without further bytes there is no text.
  EXPECT_EQ(status({0x1C, 0x80}).code, 0x801C);
  EXPECT_FALSE(status({0x1C, 0x80}).text);
  // A 4-byte text length follows the code, here 2, then the text itself.
  const auto withText = status({3, 0, 2, 0, 0, 0, 'n', 'o'});
  EXPECT_EQ(withText.code, 3);
  EXPECT_EQ(withText.text.value_or(""), "no");
  EXPECT_FALSE(status({3, 0, 0, 0, 0, 0}).text);  // empty text counts as none
  // The three refusals: half a code, one byte of the four-byte text length, and a text announced
  // with 3 bytes of which 2 are there.
  EXPECT_THROW(status({3}), QVException);
  EXPECT_THROW(status({3, 0, 1}), QVException);
  EXPECT_THROW(status({3, 0, 3, 0, 0, 0, 'n', 'o'}), QVException);
}

}  // namespace
}  // namespace vexal
