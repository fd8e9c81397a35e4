// The block header of a scope block message and the header of each scope frame in it.
#pragma once

#include <cstdint>
#include <string>

#include "connection/binmsg/framing/ReceivedMessage.h"

namespace vexal {

/// Where the frames of a scope block message lie and how they are coded.
struct ScopeBlockHeader {
  uint16_t encoding = 0;
  double clockBase = 0;
  uint32_t frameSize = 0;
  uint32_t frameCount = 0;
  /// First byte of the first frame; the frames follow at intervals of `frameSize`.
  const unsigned char* frames = nullptr;
  /// The message holds `frameCount` whole frames.
  bool complete = false;

  /// Header size of the frames: 76 for encodings 5 to 7, else 52.
  uint32_t frameHeaderSize() const { return encoding >= 5 ? 76 : 52; }
  const unsigned char* frame(uint32_t index) const { return frames + static_cast<uint64_t>(index) * frameSize; }
};

/// Reads the node-data head and the block header of a scope block message (value type 35).
/// Throws as corrupted data when the message is shorter than its heads.
ScopeBlockHeader parseScopeBlockHeader(const SessionRawSequence& message);

/// One frame's header, as sent before the frame's samples.
struct ScopeFrameHeader {
  uint32_t sequence = 0;
  uint8_t rate = 0;
  uint32_t totalFrames = 0;
  uint16_t control = 0;
  uint32_t frameNumber = 0;
  uint16_t segment = 0;
  uint16_t missedTriggers = 0;
  uint64_t triggerTS = 0;
  uint32_t length = 0;
  float gain0 = 0;
  float gain1 = 0;
  int32_t preTrigger = 0;
  uint32_t dataSizeInDWords = 0;
  uint64_t lastTS = 0;
  double channelOffset0 = 0;
  double channelOffset1 = 0;
  uint16_t totalSegments = 0;
  uint16_t inputExtension = 0;
  uint32_t channelCount = 1;
  uint32_t dataSizeInSamples = 0;
  /// Samples that the frame's data bytes hold in its block's coding, whatever its header declares.
  uint32_t heldSamples = 0;
  bool valid = false;

  /// The rate as a shift count; larger exponents than a 64-bit time stamp can hold are clamped.
  uint32_t rateShift() const { return rate > 63 ? 63 : rate; }
  uint32_t enableMask() const { return control & 0x3; }
  std::string toString() const;
};

/// The shot counter of the frame at `frame` (the low 24 bits of its first header word).
uint32_t scopeFrameSequence(const unsigned char* frame);

/// Parses the frame at `frame` of a block. A frame whose coding is unknown, whose data length
/// differs from its declared size or which holds no sample is marked invalid.
ScopeFrameHeader parseScopeFrameHeader(const unsigned char* frame, const ScopeBlockHeader& block);

/// A 4-bit input number combined with its 4-bit extension, as scope events report it.
uint8_t combineInput(uint32_t input, uint32_t extension);

}  // namespace vexal
