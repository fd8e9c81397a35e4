/*
 * Decodes the headers of scope data in two steps. A message's block header gives the coding, the
 * frame size and the start of the frames; each frame header is then read at fixed offsets with
 * that block header at hand, because the encoding decides the header size and the sample count.
 * The block points into the message's bytes and must not outlive them. A frame that does not match
 * its block is marked invalid, with its fields still filled in.
 */
#include "connection/binmsg/ScopeFrameHeader.h"

#include <bit>
#include <sstream>

#include "connection/binmsg/framing/LittleEndian.h"
#include "connection/binmsg/framing/PayloadReader.h"

namespace vexal {

namespace {

constexpr uint16_t firstLegacyWord = 8;
constexpr uint32_t legacyTwelveBitFrameSize = 52;
constexpr double twelveBitClockBase = 1'800'000'000.0;
constexpr double sixteenBitClockBase = 60'000'000.0;

// Samples over all channels, packed at 12, 16 or 24 bits and rounded down: 16 dwords hold 42, 32
// or 21. An unknown encoding yields 0, which makes the frame invalid.
uint32_t samplesPerFrame(uint16_t encoding, uint32_t dwords) {
  switch (encoding) {
  case 1:
  case 5: return static_cast<uint32_t>(8u * dwords / 3u);
  case 2:
  case 6: return 2u * dwords;
  case 3:
  case 7: return static_cast<uint32_t>(4u * dwords / 3u);
  default: return 0;
  }
}

}  // namespace

ScopeBlockHeader parseScopeBlockHeader(const SessionRawSequence& message) {
  PayloadCursor cursor = message.data;
  const PayloadCursor end = message.data + message.length;
  ScopeBlockHeader block;
  // The value is dropped, but the read must stay to move the cursor on.
  readUInt16(cursor, end);
  block.frameCount = readUInt32(cursor, end);
  readShortString(cursor, end);
  const uint16_t first = readUInt16(cursor, end);
  // A small first word is the encoding; a larger one is already the frame size, and coding and
  // clock base are derived from it.
  if (first < firstLegacyWord) {
    block.encoding = first;
    block.clockBase = std::bit_cast<double>(readUInt64(cursor, end));
    block.frameSize = readUInt16(cursor, end);
  } else {
    block.frameSize = first;
    // Must precede the test for multiples of 4, which these sizes also pass: 116 is a 52-byte
    // header plus 64 data bytes. A size matching neither test leaves encoding 0.
    if ((block.frameSize & 0x3F) == (legacyTwelveBitFrameSize & 0x3F)) {
      block.encoding = 1;
      block.clockBase = twelveBitClockBase;
    } else if (block.frameSize % 4 == 0) {
      block.encoding = 2;
      block.clockBase = sixteenBitClockBase;
    }
  }
  block.frames = cursor;
  // Multiplied in 64 bits, as count times size can exceed 32.
  block.complete = static_cast<uint64_t>(end - cursor) >= static_cast<uint64_t>(block.frameCount) * block.frameSize;
  return block;
}

uint32_t scopeFrameSequence(const unsigned char* frame) { return loadLittleEndian<uint32_t>(frame) & 0xFFFFFF; }

// Needs 52 readable bytes at the frame, or 72 from encoding 5 up.
ScopeFrameHeader parseScopeFrameHeader(const unsigned char* frame, const ScopeBlockHeader& block) {
  ScopeFrameHeader h;
  const uint32_t word0 = loadLittleEndian<uint32_t>(frame);
  const uint32_t word1 = loadLittleEndian<uint32_t>(frame + 4);
  const uint32_t word2 = loadLittleEndian<uint32_t>(frame + 8);
  h.sequence = scopeFrameSequence(frame);
  h.rate = static_cast<uint8_t>(word0 >> 24);
  h.totalFrames = word1 & 0xFFFFFF;
  h.frameNumber = word2 & 0xFFFFFF;
  // The top bytes of words 1 and 2 form the low and high half.
  h.control = static_cast<uint16_t>((word1 >> 24) | ((word2 >> 24) << 8));
  h.segment = loadLittleEndian<uint16_t>(frame + 12);
  h.missedTriggers = loadLittleEndian<uint16_t>(frame + 14);
  h.length = loadLittleEndian<uint32_t>(frame + 20);
  h.gain0 = loadLittleEndian<float>(frame + 24);
  h.gain1 = loadLittleEndian<float>(frame + 28);
  h.preTrigger = loadLittleEndian<int32_t>(frame + 32);
  h.dataSizeInDWords = loadLittleEndian<uint32_t>(frame + 36);
  h.triggerTS =
      loadLittleEndian<uint32_t>(frame + 16) | (static_cast<uint64_t>(loadLittleEndian<uint32_t>(frame + 40)) << 32);
  h.lastTS = loadLittleEndian<uint64_t>(frame + 44);
  if (block.encoding >= 5) {
    h.channelOffset0 = loadLittleEndian<double>(frame + 52);
    h.channelOffset1 = loadLittleEndian<double>(frame + 60);
    h.totalSegments = loadLittleEndian<uint16_t>(frame + 68);
    h.inputExtension = loadLittleEndian<uint16_t>(frame + 70);
  }
  h.channelCount = h.enableMask() == 3 ? 2 : 1;
  h.dataSizeInSamples = samplesPerFrame(block.encoding, h.dataSizeInDWords);
  // The declared data size decides how many samples are stored, so it must describe the frame.
  const uint64_t dataBytes = block.frameSize - block.frameHeaderSize();
  h.heldSamples = samplesPerFrame(block.encoding, static_cast<uint32_t>(dataBytes / 4));
  // Widened so that a declared 0x40000010 dwords cannot wrap round to 64 bytes and match.
  h.valid = h.dataSizeInSamples > 0 && static_cast<uint64_t>(h.dataSizeInDWords) * 4 == dataBytes;
  return h;
}

uint8_t combineInput(uint32_t input, uint32_t extension) {
  input &= 0xF;
  extension &= 0xF;
  if (extension == 0) return static_cast<uint8_t>(input);
  // Input bit 3 moves to bit 4 and the extension starts at bit 5: input 9 with extension 1 gives
  // 49.
  return static_cast<uint8_t>((((input & 8) | (extension << 4)) * 2) | (input & 7));
}

std::string ScopeFrameHeader::toString() const {
  std::ostringstream out;
  // The rate is cast because a uint8_t would print as a character.
  out << "[sequence=" << sequence << ", totalFrames=" << totalFrames << ", frameNumber=" << frameNumber
      << ", control=" << control << ", channelCount=" << channelCount << ", segment=" << segment
      << ", missedTriggers=" << missedTriggers << ", rate=" << static_cast<uint32_t>(rate) << ", length=" << length
      << ", preTrigger=" << preTrigger << ", dataSizeInDWords=" << dataSizeInDWords << ", triggerTS=" << triggerTS
      << ", lastTS=" << lastTS << ", gain0=" << gain0 << ", gain1=" << gain1
      << ", dataSizeInSamples=" << dataSizeInSamples << "]";
  return out.str();
}

}  // namespace vexal
