/*
 * Joins the frames of scope shots, spread over queued messages, into poll events of bounded size.
 * processPacket runs a state machine on one message at a time: messages that fit the open block
 * stay held in the queue, and when the block ends, finishBlock decodes them into the event behind
 * the zeros owed for padding or lost frames. A message that ends the block before itself is
 * examined again, by stepping the cursor back. checkTimeout closes blocks whose continuation stays
 * away. Shot, frame position and sample counts live in members between calls.
 */
#include "connection/binmsg/ScopeBlockAssembler.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "connection/binmsg/framing/LittleEndian.h"
#include "connection/binmsg/framing/PayloadReader.h"
#include "foundation/logging/Logging.h"

namespace vexal {

namespace {

// Marks that no frame of the shot has been decoded. Frame 0 minus 1 gives the same value in 32
// bits, which the code for one-frame shots relies on.
constexpr uint32_t noFrame = 0xFFFFFFFF;
constexpr uint32_t frameCounterWrap = 0xFFFFFF;
/// How often one message may end a block before itself without the block yielding an event.
constexpr uint32_t maxEmptyRepeats = 4;

bool twentyFourBit(uint16_t encoding) { return encoding == 3 || encoding == 7; }

// Room for samples in an event's data area of 0x400000 bytes, by API level: it leaves 24, 96 or
// 384 bytes for the head that stands before the samples.
uint64_t eventSampleBytes(QVAPIVersion_enum level) {
  switch (level) {
  case QV_API_VERSION_4: return 4194208;
  case QV_API_VERSION_5:
  case QV_API_VERSION_6: return 4193920;
  default: return 4194280;
  }
}

/// Last decoded frame number as a signed position: "none" and the 24-bit wrap both stand before frame 0.
int64_t decodedPosition(uint32_t lastDecoded) {
  return (lastDecoded == noFrame || lastDecoded == frameCounterWrap) ? -1 : static_cast<int64_t>(lastDecoded);
}

std::string messagePath(const SessionRawSequence& message) {
  PayloadCursor cursor = message.data;
  const PayloadCursor end = message.data + message.length;
  readUInt16(cursor, end);
  readUInt32(cursor, end);
  return std::string(readShortString(cursor, end));
}

// Difference that stops at 0: a block already full, or a shot already past its length, gives no
// room rather than a huge unsigned count.
uint64_t sub0(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

ScopeBlockAssembler::ScopeBlockAssembler(SessionRawQueue& queue, std::shared_ptr<TimeTracker> tracker, std::string path,
                                         QVAPIVersion_enum apiLevel, int64_t continuationNanoseconds)
    : queue_(queue),
      tracker_(std::move(tracker)),
      path_(std::move(path)),
      apiLevel_(apiLevel),
      continuation_(tracker_, continuationNanoseconds, 0) {
  // No wait runs until a message has been collected and examinePacket starts the timer.
  continuation_.stop();
}

void ScopeBlockAssembler::logIgnored(const char* text, uint32_t frames) const {
  VEXAL_LOG(warning) << text << frames << " frames will be ignored.";
}

// Returns true when the event was filled. Messages that wait for the end of their block are not
// consumed, because finishBlock decodes them from the queue; the held flag is how it knows those
// that passed through here.
bool ScopeBlockAssembler::processPacket(QVEvent& event, SequenceCursor& cursor) {
  SessionRawSequence& message = queue_[cursor.index()];
  message.flags |= SessionRawSequence::held;
  Outcome outcome;
  try {
    outcome = examinePacket(message, cursor);
  } catch (...) {
    // A message that throws once would throw again at the next look, so it is consumed before the
    // exception goes on.
    message.markConsumed();
    throw;
  }
  switch (outcome) {
  case Outcome::complete: {
    continuation_.stop();
    const bool produced = finishBlock(event);
    if (produced) {
      emptyRepeats_ = 0;
    } else if (cursorSteppedBack_ && ++emptyRepeats_ > maxEmptyRepeats) {
      // The same message keeps ending empty blocks: it can never be placed, so it goes.
      VEXAL_LOG(warning) << "Scope block could not be assembled. " << 1 << " frames will be ignored.";
      // Undoes the step back made in examinePacket, so that the cursor goes on behind the message
      // now dropped.
      cursor.advance();
      message.markConsumed();
      emptyRepeats_ = 0;
    }
    return produced;
  }
  case Outcome::rejected: message.markConsumed(); return false;
  case Outcome::waiting: return false;
  }
  return false;
}

// Ends a block without a further message in three cases: the continuation timer ran out, a shot
// that ended short still lacks samples, or pieces of a one-frame stream have been collected. With
// none of these it returns false and changes nothing.
bool ScopeBlockAssembler::checkTimeout(QVEvent& event) {
  if (!continuation_.isStopped() && continuation_.expired()) {
    VEXAL_LOG(error) << "Scope continuation was not received within timeout (10s), returning pending samples.";
    // The shot's other frames will not come: what it lacks goes out as zeros, flagged.
    if (!oneFrameShot()) state_ = State::shotTail;
  } else if (state_ == State::shotTail && lackingSamples() > 0) {
    // The rest of a shot that ended short, beyond the block that ended it.
  } else if (!haveShot_ || !oneFrameShot() || pending_ == 0) {
    return false;
  }
  continuation_.stop();
  const bool produced = finishBlock(event);
  // A tail too long for one event keeps the state, so that the next call emits more zeros;
  // otherwise the next message begins a shot afresh.
  if (state_ != State::shotTail || lackingSamples() == 0) state_ = State::newShot;
  return produced;
}

// Counts the values of all channels, while samplesDone_ and the shot length count per channel: 100
// samples short on two channels gives 200. One-frame shots never lack any.
uint64_t ScopeBlockAssembler::lackingSamples() const {
  return haveShot_ && !oneFrameShot() ? sub0(shot_.length, samplesDone_) * shot_.channelCount : 0;
}

// Decides what a message means for the open block without decoding its samples. On complete,
// blockEnd_ is the first sequence number not scanned for that block.
ScopeBlockAssembler::Outcome ScopeBlockAssembler::examinePacket(SessionRawSequence& message, SequenceCursor& cursor) {
  cursorSteppedBack_ = false;
  const Part part = partOf(message);
  const ScopeBlockHeader& block = part.block;
  const uint32_t frames = block.frameCount;
  const uint32_t headerSize = block.frameHeaderSize();
  if (block.frameSize < headerSize) {
    logIgnored("Too short scope frame. ", frames);
    return Outcome::rejected;
  }
  if (block.frameSize == headerSize) {
    logIgnored("Detected empty scope frame. ", frames);
    return Outcome::rejected;
  }
  if (block.encoding == 0) {
    logIgnored("Illegal length of scope frame. ", frames);
    return Outcome::rejected;
  }
  if (frames == 0 || !block.complete) {
    logIgnored("Scope block shorter than its frames. ", frames);
    return Outcome::rejected;
  }

  const ScopeFrameHeader first = parseScopeFrameHeader(block.frame(0), block);
  const uint32_t firstNumber = first.frameNumber;
  const auto emitBefore = [&]() {
    // The end is exclusive, so the message itself stays out of the block. The cursor steps back
    // for it to be examined again in the state set before the call.
    blockEnd_ = message.sequence;
    cursor.stepBack();
    cursorSteppedBack_ = true;
    return Outcome::complete;
  };
  // The block ends with this message's part; the message is examined again for the shot that follows.
  const auto completeWith = [&]() {
    blockEnd_ = message.sequence + 1;
    if (part.followed) {
      cursor.stepBack();
      cursorSteppedBack_ = true;
    }
    return Outcome::complete;
  };
  // A part that cannot be placed goes alone: the shots after it in its message are still examined.
  const auto reject = [&](const char* text) {
    logIgnored(text, frames);
    if (!part.followed) return Outcome::rejected;
    // The next examination of this message starts at the first frame after the refused part. The
    // outcome is waiting, not rejected, because rejected would consume the whole message.
    partMessage_ = message.sequence;
    partStart_ = part.end;
    cursor.stepBack();
    return Outcome::waiting;
  };

  // One message can pass through several states: leaving the switch goes round to the next state,
  // and the loop ends by returning an outcome. A plain new shot goes from newShot through
  // gapFilling to collecting in a single call.
  for (;;) {
    switch (state_) {
    case State::newShot:
      if (!startShot(first, block)) return reject("Detected invalid scope frame. ");
      shotPath_ = messagePath(message);
      noGap_ = true;
      blockNumber_ = 0;
      sampleCount_ = 0;
      pending_ = 0;
      // Gap filling and decoding use up the skip as they go, so it is carried from block to block
      // and renewed only for a new shot.
      runningSkip_ = initialSkip_;
      state_ = padCount_ > 0 ? State::padding : State::gapFilling;
      break;

    case State::padding:
      noGap_ = false;
      // Padding longer than an event is sent in full blocks of zeros first. With room for 1000
      // samples and a padding of 2500, two blocks of 1000 go out, and the last 500 share their
      // block with the first real samples.
      if (padCount_ > maxSamples_) {
        sampleCount_ = maxSamples_;
        padCount_ -= maxSamples_;
        return emitBefore();
      }
      sampleCount_ = padCount_;
      padCount_ = 0;
      state_ = State::gapFilling;
      break;

    case State::gapFilling: {
      if (oneFrameShot()) {
        // Lost pieces of a stream of one-frame shots are not filled with zeros. For frame 0 the
        // result wraps to noFrame, which decodedPosition also places before frame 0.
        lastDecoded_ = firstNumber - 1;
        state_ = State::collecting;
        break;
      }
      // The number of frames missing before this message: after frame 4, a message starting at
      // frame 8 gives 3. When nothing was decoded, the position is -1 and a start at frame 3 gives
      // 3 as well.
      const int64_t gap = static_cast<int64_t>(firstNumber) - decodedPosition(lastDecoded_) - 1;
      if (gap <= 0) {
        state_ = State::collecting;
        break;
      }
      const uint64_t perFrame = shot_.dataSizeInSamples;
      uint64_t missing = static_cast<uint64_t>(gap) * perFrame;
      // Missing samples that lie before the shot's start are taken off the skip, not filled. With
      // 100 samples a frame, 3 frames missing and a skip of 150, 150 are left: a partial frame of
      // 50, then a whole one of 100.
      const uint64_t skipped = std::min(missing, runningSkip_);
      missing -= skipped;
      runningSkip_ -= skipped;
      const uint64_t partial = std::min(missing % perFrame, sub0(maxSamples_, sampleCount_));
      if (partial != 0) noGap_ = false;
      uint64_t whole = std::min(missing - partial, sub0(maxSamples_, sampleCount_ + partial));
      // Only whole frames are filled beyond the partial one, so that the block ends on a frame
      // boundary and the rest can be expressed as a frame number.
      whole -= whole % perFrame;
      if (whole != 0) noGap_ = false;
      sampleCount_ += partial + whole;
      const uint64_t stillMissing = (missing - partial - whole) / perFrame;
      if (stillMissing >= firstNumber) {
        VEXAL_LOG(error) << "remainingMissingFrames " << stillMissing << " exceeds packet first frame number "
                         << firstNumber << ", forcing to 0. Diagnostic info: filling " << gap
                         << " missing frames, filled " << sampleCount_ << " samples in block " << blockNumber_
                         << ", of max " << maxSamples_ << ", last decoded frame " << lastDecoded_
                         << ", first shot frame " << shot_.toString() << ", first packet frame " << first.toString();
        lastDecoded_ = firstNumber - 1;
        state_ = State::collecting;
        break;
      }
      // Filled frames count as decoded. If 2 frames before frame 8 did not fit, this becomes 5,
      // and the next block starts by filling frames 6 and 7.
      lastDecoded_ = static_cast<uint32_t>(firstNumber - stillMissing - 1);
      if (stillMissing > 0) return emitBefore();
      state_ = State::collecting;
      break;
    }

    case State::collecting: {
      // Another shot begins here. The tail state must be set before the block ends, because
      // finishBlock adds the zeros the old shot lacks only in that state.
      if (first.sequence != shot_.sequence) {
        state_ = State::shotTail;
        return emitBefore();
      }
      if (block.encoding != encoding_) return reject("Encoding type do not match between frames in one scope shot. ");
      const ScopeFrameHeader last = parseScopeFrameHeader(block.frame(frames - 1), block);
      const uint32_t lastNumber = last.frameNumber;
      const uint64_t perFrame = shot_.dataSizeInSamples;
      if (!oneFrameShot()) {
        // Counted from the last decoded frame, which does not move while messages are collected.
        // The figure therefore covers the messages already held as well as this one, and pending_
        // is replaced below, not added to.
        const int64_t newFrames = std::max<int64_t>(0, lastNumber - decodedPosition(lastDecoded_));
        // Samples past the shot's length are cut later, so they must not make the block look full.
        const uint64_t wanted = sub0(shot_.length, samplesDone_) * shot_.channelCount;
        const uint64_t samples = std::min(wanted, static_cast<uint64_t>(newFrames) * perFrame);
        if (sampleCount_ + samples > maxSamples_) {
          // Decoding the held messages moves lastDecoded_, so the gap before this message has to
          // be worked out again for the next block.
          state_ = State::gapFilling;
          return emitBefore();
        }
        pending_ = samples;
        // The shot ends with its last frame or where its counter changes in the message.
        if (static_cast<uint64_t>(lastNumber) + 1 >= shot_.totalFrames || part.followed) {
          state_ = State::shotTail;
          return completeWith();
        }
      } else {
        // The counter has 24 bits. From 0xFFFFFE to 1 the difference is 3, for frames 0xFFFFFF, 0
        // and 1. With no frame decoded, the mask gives 0xFFFFFF, and a last frame of 0 counts as
        // 1.
        const uint32_t previous = lastDecoded_ & frameCounterWrap;
        const uint64_t newFrames =
            lastNumber >= previous ? lastNumber - previous : static_cast<uint64_t>(lastNumber) - previous + 0x1000000;
        const uint64_t samples = newFrames * perFrame;
        if (sampleCount_ + samples > maxSamples_) {
          state_ = State::shotTail;
          return emitBefore();
        }
        pending_ = samples;
        if (part.followed) {
          state_ = State::shotTail;
          return completeWith();
        }
      }
      // Each message added to the block starts the wait for its continuation anew.
      continuation_.reset();
      blockEnd_ = message.sequence + 1;
      return Outcome::waiting;
    }

    case State::shotTail:
      if (samplesDone_ < shot_.length) {
        // A tail longer than one event is sent as blocks of zeros, the state staying the same
        // until samplesDone_ reaches the length. Then this same message opens the new shot.
        sampleCount_ = std::min(maxSamples_, (shot_.length - samplesDone_) * shot_.channelCount);
        runningSkip_ = 0;
        noGap_ = false;
        return emitBefore();
      }
      state_ = State::newShot;
      break;
    }
  }
}

// Takes the shot's parameters from its first frame and works out how many samples to skip or pad
// before its start. False means the frame cannot open a shot, although the members may already
// have been overwritten by then.
bool ScopeBlockAssembler::startShot(const ScopeFrameHeader& first, const ScopeBlockHeader& block) {
  // A frame whose header declares another data size than it holds cannot be read: the shot's samples are
  // lost, and it comes as zeros, flagged, as a shot whose frames were lost in the transfer does. Any other
  // invalid frame tells nothing of a shot.
  const bool unreadable = !first.valid && first.heldSamples > 0;
  if (!first.valid && !unreadable) return false;
  const bool isNew = !haveShot_ || shot_.sequence != first.sequence;
  if (unreadable && (isNew || !shotUnreadable_))
    VEXAL_LOG(error) << "The frames of scope shot " << first.sequence << " of '" << path_ << "' declare "
                     << first.dataSizeInDWords << " data words and hold "
                     << (block.frameSize - block.frameHeaderSize()) / 4 << ": the shot comes as zeros, flagged.";
  shotUnreadable_ = unreadable;
  shot_ = first;
  if (unreadable) shot_.dataSizeInSamples = first.heldSamples;
  haveShot_ = true;
  frameSize_ = block.frameSize;
  frameDataBytes_ = block.frameSize - block.frameHeaderSize();
  encoding_ = block.encoding;
  samplesDone_ = 0;
  if (first.totalFrames > 1 || isNew) lastDecoded_ = noFrame;
  // Tested before the unsigned difference of the two time stamps is used below, which would
  // otherwise wrap.
  if (first.lastTS < first.triggerTS) {
    VEXAL_LOG(warning) << "Trigger position is beyond the scope shot last sample! Considering frame as invalid.";
    return false;
  }
  const uint32_t rate = first.rateShift();
  // The time stamps come from the instrument: the span from trigger to end can exceed what a signed
  // 64-bit count holds, so the sample counts are compared in 128 bits and saturate when stored.
  using SampleCount = __int128;
  // A shot of its own that fits one frame is placed in its frame as a longer shot is in its frames: the
  // samples before it are skipped and those after its length cut. Only the frames that continue a stream
  // of one-frame pieces (the same shot counter again) count whole.
  const bool continuedStream = first.totalFrames <= 1 && !isNew;
  cutToLength_ = !continuedStream;
  // Samples per channel from the trigger to the last one, both included, with the time span
  // rounded to the nearest sample. A span of 38 ticks at rate shift 2 gives (38 + 2) >> 2 = 10,
  // and so 11 samples.
  const SampleCount toEnd =
      continuedStream ? 0 : ((SampleCount{first.lastTS - first.triggerTS} + ((uint64_t{1} << rate) >> 1)) >> rate) + 1;
  const SampleCount delivered = SampleCount{shot_.dataSizeInSamples} * first.totalFrames / first.channelCount;
  if (delivered < first.length) {
    VEXAL_LOG(warning) << "Requested scope shot length exceeds the number of actually returned samples!Scope shot will "
                          "be padded with 0.";
  }
  // Compares, per channel, what lies between the shot's start and its last sample with what the
  // frames bring. If 2000 are delivered and 1800 needed, two channels skip 400 values; if 2100 are
  // needed, they are padded with 200.
  const SampleCount needed = toEnd + first.preTrigger;
  const auto saturated = [](SampleCount count) {
    return count > SampleCount{UINT64_MAX} ? UINT64_MAX : static_cast<uint64_t>(count);
  };
  if (continuedStream) {
    // A piece of a continuous stream: all of its samples count, none is skipped for a trigger position
    // and none padded.
    padCount_ = 0;
    initialSkip_ = 0;
  } else if (delivered < needed) {
    const uint64_t pad = saturated((needed - delivered) * first.channelCount);
    VEXAL_LOG(warning) << "(pre-)trigger position precedes the first returned sample by " << pad
                       << " samples! LastTS=" << first.lastTS << ", trigTS=" << first.triggerTS
                       << ". Scope shot will be padded with 0.";
    // The padding never exceeds the shot itself, however far the time stamps lie apart.
    padCount_ = std::min<uint64_t>(static_cast<uint64_t>(first.length) * first.channelCount, pad);
    initialSkip_ = 0;
  } else {
    padCount_ = 0;
    initialSkip_ = saturated((delivered - needed) * first.channelCount);
  }
  clockBase_ = block.clockBase;
  // Capacity of a block in values of all channels. At level 4 that is 2097104 values of two bytes,
  // or 1048552 when 24-bit samples take four bytes each.
  maxSamples_ = eventSampleBytes(apiLevel_) / (twentyFourBit(encoding_) ? 4 : 2);
  return true;
}

bool ScopeBlockAssembler::checkFrame(const ScopeFrameHeader& frame) const {
  if (!frame.valid) {
    VEXAL_LOG(warning) << "Invalid frame will be ignored.";
    return false;
  }
  if (frame.sequence != shot_.sequence) {
    VEXAL_LOG(warning) << "Detected scope frame from another scope shot (current " << shot_.sequence << ", got "
                       << frame.sequence << "). Frame will be ignored.";
    return false;
  }
  if (frame.totalFrames != shot_.totalFrames) {
    VEXAL_LOG(warning) << "Detected scope frame with not matching total frames count. Frame will be ignored.";
    return false;
  }
  // Frames of a longer shot all carry the time stamp of the shot's end, while each piece of a
  // one-frame stream has its own, so those are not compared.
  if (!oneFrameShot() && frame.lastTS != shot_.lastTS) {
    VEXAL_LOG(warning) << "Detected scope frame within the shot with not matching timestamp. Frame will be ignored.";
    return false;
  }
  return true;
}

// Narrows a message's block to the run of frames that share one shot counter. For counters 7, 7,
// 8, 8 the first part is frames 0 and 1 and is followed; once partStart_ is 2 for this message,
// the part is frames 2 and 3.
ScopeBlockAssembler::Part ScopeBlockAssembler::partOf(const SessionRawSequence& message) const {
  Part part{parseScopeBlockHeader(message)};
  ScopeBlockHeader& block = part.block;
  part.end = block.frameCount;
  // A block whose frames cannot be read is refused whole.
  if (block.frameCount == 0 || !block.complete || block.frameSize < block.frameHeaderSize()) return part;
  const uint32_t start = message.sequence == partMessage_ ? std::min(partStart_, block.frameCount - 1) : 0;
  const uint32_t sequence = scopeFrameSequence(block.frame(start));
  part.end = start + 1;
  while (part.end < block.frameCount && scopeFrameSequence(block.frame(part.end)) == sequence) ++part.end;
  part.followed = part.end < block.frameCount;
  // From here on frame indices count from the part's first frame, whereas part.end still counts
  // from the start of the message, as partStart_ does.
  block.frames = block.frame(start);
  block.frameCount = part.end - start;
  return part;
}

// Appends the part's samples behind the sampleCount_ values already in the block. Frames that fail
// a check are left out one by one, and lastDecoded_ follows each frame that is placed.
void ScopeBlockAssembler::decodeFrames(const ScopeBlockHeader& block, unsigned char* samples) {
  // No frame of an unreadable shot is read: the samples it lacks are zeros at its end.
  if (shotUnreadable_) return;
  const uint32_t frames = block.frameCount;
  if (block.frameSize != frameSize_ || !block.complete) {
    logIgnored("Non-matching frame size detected during scope block decoding. ", frames);
    return;
  }
  const uint64_t perFrame = shot_.dataSizeInSamples;
  if (static_cast<uint64_t>(frames) * perFrame + sampleCount_ > maxSamples_) {
    logIgnored("Packet is not fitting to the block. ", frames);
    return;
  }
  // Level-1 events have two bytes per sample, too few for a 24-bit one. Such samples are counted
  // but not written.
  const bool store = !(apiLevel_ == QV_API_VERSION_1 && twentyFourBit(encoding_));
  // One sample more for the event, after the skip of the samples before the shot's start.
  const auto append = [&](uint32_t value) {
    if (runningSkip_ > 0) {
      --runningSkip_;
      return;
    }
    if (sampleCount_ >= maxSamples_) return;
    if (store) {
      if (twentyFourBit(encoding_))
        storeLittleEndian<uint32_t>(samples + sampleCount_ * 4, value);
      else
        storeLittleEndian<uint16_t>(samples + sampleCount_ * 2, static_cast<uint16_t>(value));
    }
    ++sampleCount_;
  };
  const uint32_t headerSize = block.frameHeaderSize();
  for (uint32_t index = 0; index < frames; ++index) {
    const unsigned char* frame = block.frame(index);
    const ScopeFrameHeader header = parseScopeFrameHeader(frame, block);
    if (!checkFrame(header)) continue;
    if (!oneFrameShot() && header.frameNumber > header.totalFrames) {
      VEXAL_LOG(warning) << "Detected scope frame counter overflow. Frame will be ignored.";
      continue;
    }
    const int64_t expected = decodedPosition(lastDecoded_) + 1;
    const int64_t lost = static_cast<int64_t>(header.frameNumber) - expected;
    if (lost > 0 && !oneFrameShot()) {
      // Frames of the shot lost inside this message: zeros in their place when they fit the block, as
      // for frames lost before a message, and either way the event reports the gap.
      noGap_ = false;
      // The room must hold the lost frames and the one just read, hence lost + 1. Otherwise
      // lastDecoded_ stays as it is and the continuity test below passes over the frame.
      if (sampleCount_ + static_cast<uint64_t>(lost + 1) * perFrame <= maxSamples_) {
        for (uint64_t i = 0; i < static_cast<uint64_t>(lost) * perFrame; ++i) append(0);
        lastDecoded_ = header.frameNumber - 1;
      }
    }
    // This also drops repeated frames, whose number is at or below the last decoded one. The
    // continuity_ flag limits the warning to the first frame of a run.
    if (static_cast<int64_t>(header.frameNumber) != decodedPosition(lastDecoded_) + 1) {
      if (continuity_) {
        VEXAL_LOG_THROTTLED(warning, 5) << "Detected scope frame counter continuity violation. Frames will be ignored.";
      }
      continuity_ = false;
      continue;
    }
    lastDecoded_ = header.frameNumber;
    continuity_ = true;
    // The event's time stamp for a stream comes from the last piece placed in it, not from the
    // first.
    if (oneFrameShot()) oneFrameLastTS_ = header.lastTS;

    // Exactly the samples the frame declares; a short last group reads zeros for the bytes
    // beyond the frame, and nothing is written past the event's sample area.
    const unsigned char* data = frame + headerSize;
    const unsigned char* const dataEnd = frame + frameSize_;
    const auto byteAt = [dataEnd](const unsigned char* at) -> uint32_t { return at < dataEnd ? *at : 0; };
    for (uint64_t i = 0; i < perFrame; ++i) {
      uint32_t value = 0;
      if (encoding_ == 2 || encoding_ == 6) {
        // These encodings store each sample as two bytes, low byte first.
        value = byteAt(data + 2 * i) | (byteAt(data + 2 * i + 1) << 8);
      } else if (twentyFourBit(encoding_)) {
        const unsigned char* group = data + 3 * i;
        // The 24 bits go to the top of a 32-bit word, so the sign bit lands in its place and full
        // scale is 2^31: bytes 01 02 03 give 0x03020100.
        value = (byteAt(group) | (byteAt(group + 1) << 8) | (byteAt(group + 2) << 16)) << 8;
      } else {
        // Two 12-bit samples share three bytes and are aligned to the top of 16 bits. Bytes 34 12
        // AB give 0x2340 for the even sample and 0xAB10 for the odd one.
        const unsigned char* group = data + 3 * (i / 2);
        value = (i % 2 == 0) ? (((byteAt(group) | (byteAt(group + 1) << 8)) << 4) & 0xFFFF)
                             : ((byteAt(group + 2) << 8) | (byteAt(group + 1) & 0xF0));
      }
      // A full block ends the frame, but not while samples are still being skipped, since those
      // take no room.
      if (runningSkip_ == 0 && sampleCount_ >= maxSamples_) break;
      append(value);
    }
  }
}

uint32_t ScopeBlockAssembler::sampleBytes() const {
  return (apiLevel_ != QV_API_VERSION_1 && twentyFourBit(encoding_)) ? 4 : 2;
}

unsigned char* ScopeBlockAssembler::sampleArea(QVEvent& event) const {
  switch (apiLevel_) {
  case QV_API_VERSION_1:
  case QV_API_VERSION_0: return event.data + offsetof(QVScopeWaveOld, data);
  case QV_API_VERSION_4: return event.data + offsetof(QVScopeWave, data);
  default: return event.data + offsetof(QVScopeWaveEx, data);
  }
}

// Turns a sequence number into a queue index, which relies on queued messages being numbered
// without holes. Numbers before the front give 0 and those past the end give the size, so a loop
// over the range stays within the queue.
uint64_t ScopeBlockAssembler::positionOf(uint64_t sequence) const {
  if (queue_.empty() || sequence < queue_.front().sequence) return 0;
  return std::min<uint64_t>(sequence - queue_.front().sequence, queue_.size());
}

// True while the shot has both frames to come and samples to deliver. A shot whose length is
// reached counts as finished even if frames remain.
bool ScopeBlockAssembler::shotUnfinished() const {
  return shot_.totalFrames > 1 && static_cast<uint64_t>(decodedPosition(lastDecoded_) + 1) < shot_.totalFrames &&
         samplesDone_ < shot_.length;
}

// Builds the event for the block from blockStart_ up to blockEnd_. On entry sampleCount_ holds the
// number of leading zeros owed; decoding then adds to it. Returns false when the block has no
// samples or the API level cannot carry it.
bool ScopeBlockAssembler::finishBlock(QVEvent& event) {
  event.value = event.data;
  unsigned char* samples = sampleArea(event);
  sampleCount_ = std::min(sampleCount_, maxSamples_);
  cut_ = 0;
  // Level-1 events cannot carry 24-bit samples: those stay zero rather than stale.
  const bool levelOneWide = apiLevel_ == QV_API_VERSION_1 && twentyFourBit(encoding_);
  // Clears just the leading zeros; what follows them is written by decodeFrames.
  std::memset(samples, 0, sampleCount_ * sampleBytes());

  // The next block normally starts where this one ends, but a message with further shots in it
  // must be scanned again and so becomes the start.
  uint64_t nextStart = blockEnd_;
  for (uint64_t i = positionOf(blockStart_), end = positionOf(blockEnd_); i < end; ++i) {
    SessionRawSequence& message = queue_[i];
    if (message.isConsumed() || (message.flags & SessionRawSequence::held) == 0 || messagePath(message) != path_)
      continue;
    const Part part = partOf(message);
    if (part.followed) {
      // The message's other shots are still to come: it stays, its next part beginning after this one.
      partMessage_ = message.sequence;
      partStart_ = part.end;
      nextStart = message.sequence;
    } else {
      message.markConsumed();
    }
    decodeFrames(part.block, samples);
  }
  blockStart_ = blockEnd_ = nextStart;
  // Decoding raised sampleCount_ without writing anything, so the area is cleared again up to the
  // new count.
  if (levelOneWide) std::memset(samples, 0, std::min(sampleCount_, maxSamples_) * 2);

  samplesDone_ += sampleCount_ / shot_.channelCount;
  if (cutToLength_ && samplesDone_ > shot_.length) {
    // With a length of 1000, 900 done and 200 more per channel on two channels, samplesDone_ is
    // 1100, cut_ is 200 and the block's 400 values shrink to 200. The cut also moves the event's
    // time stamp.
    cut_ = (samplesDone_ - shot_.length) * shot_.channelCount;
    sampleCount_ -= std::min(cut_, sampleCount_);
  }
  if (state_ == State::shotTail) {
    // The shot ended (its last frame came, its counter changed, its continuation stayed away) without all
    // of its samples: those it lacks are zeros after the others, flagged, as frames lost before do.
    const uint64_t tail = std::min(lackingSamples(), sub0(maxSamples_, sampleCount_));
    if (tail > 0) {
      std::memset(samples + sampleCount_ * sampleBytes(), 0, tail * sampleBytes());
      sampleCount_ += tail;
      samplesDone_ += tail / shot_.channelCount;
      runningSkip_ = 0;
      noGap_ = false;
      // Its end is in this block: the block ends where the shot's last frame would have.
      if (lackingSamples() == 0) lastDecoded_ = shot_.totalFrames - 1;
    }
  }
  // Nothing to send: the block number does not advance and a gap already noted stays noted for the
  // next block.
  if (sampleCount_ == 0) return false;

  std::memcpy(event.path, shotPath_.c_str(), std::min<size_t>(shotPath_.size(), 255));
  event.path[std::min<size_t>(shotPath_.size(), 255)] = '\0';
  bool produced = false;
  if (apiLevel_ == QV_API_VERSION_1 || apiLevel_ == QV_API_VERSION_0)
    produced = makeScopeEventOld(event);
  else
    produced =
        makeScopeEvent(event, apiLevel_ == QV_API_VERSION_4 ? QV_VALUE_TYPE_SCOPE_WAVE : QV_VALUE_TYPE_SCOPE_WAVE_EX);
  // Reset only after the event was made, because its head reads the gap flag, the block number and
  // the sample count.
  noGap_ = true;
  ++blockNumber_;
  sampleCount_ = 0;
  pending_ = 0;
  return produced;
}

// Writes the old event layout, which holds one block and one channel. Later blocks of a shot are
// discarded, and the first one is then marked as incomplete.
bool ScopeBlockAssembler::makeScopeEventOld(QVEvent& event) {
  if (blockNumber_ != 0) {
    VEXAL_LOG(warning) << "API v1 doesn't support block transfer, not fitting scope data discarded.";
    return false;
  }
  if (shotUnfinished()) noGap_ = false;
  event.valueType = QV_VALUE_TYPE_SCOPE_WAVE_OLD;
  event.count = 1;
  auto* wave = reinterpret_cast<QVScopeWaveOld*>(event.data);
  const uint32_t mask = shot_.enableMask();
  wave->dt = static_cast<double>(uint64_t{1} << shot_.rateShift()) / clockBase_;
  // A mask of 1 or 2 gives channel 0 or 1; with both channels on, channel 0 is reported.
  wave->scopeChannel = (mask == 0 || mask == 3) ? 0 : mask - 1;
  wave->triggerChannel = combineInput(shot_.control >> 12, shot_.inputExtension >> 8);
  // This layout has no flags field, so 0xFFFF in the bandwidth limit marks a block with missing
  // data.
  wave->bwLimit = noGap_ ? ((shot_.inputExtension >> 12) & 1) : 0xFFFF;
  uint64_t count = sampleCount_;
  if (mask == 3) {
    // With both channels on the values alternate, and just the first channel is kept: value 3
    // moves from byte 12 to byte 6. Going upwards never overwrites a value still to be read.
    count /= 2;
    auto* data = reinterpret_cast<unsigned char*>(event.data + offsetof(QVScopeWaveOld, data));
    for (uint64_t i = 0; i < count; ++i) std::memmove(data + i * 2, data + i * 4, 2);
  }
  wave->count = static_cast<uint32_t>(count);
  return true;
}

// Fills the head in front of the samples, which finishBlock has already placed. The time stamps
// depend on cut_ and lastDecoded_ as the block left them.
bool ScopeBlockAssembler::makeScopeEvent(QVEvent& event, uint32_t valueType) {
  event.valueType = valueType;
  event.count = 1;
  // The head is written field by field into the event; the layout is that of QVScopeWave.
  auto* wave = reinterpret_cast<QVScopeWave*>(event.data);
  const uint32_t rate = shot_.rateShift();
  if (oneFrameShot()) {
    wave->timeStamp = oneFrameLastTS_ - ((cut_ / shot_.channelCount) << rate);
  } else {
    // Samples per channel of the shot that lie behind this block. With frames of 1000 samples on
    // one channel and one frame to come, the stamp is lastTS less 999 sample periods. When none
    // are left, after - 1 wraps in unsigned arithmetic and the stamp becomes lastTS plus one
    // period.
    const uint64_t after = (static_cast<uint64_t>(shot_.dataSizeInSamples) *
                                (shot_.totalFrames - static_cast<uint64_t>(decodedPosition(lastDecoded_) + 1)) +
                            cut_) /
                           shot_.channelCount;
    wave->timeStamp = shot_.lastTS - ((after - 1) << rate);
  }
  wave->triggerTimeStamp = shot_.triggerTS;
  wave->dt = static_cast<double>(uint64_t{1} << rate) / clockBase_;
  uint32_t mask = shot_.enableMask();
  if (mask == 0) mask = 1;
  // Matches the alignment chosen in decodeFrames: samples fill the top of 32 or 16 bits, so
  // dividing the gain by full scale gives the factor for one raw step.
  const float scale = twentyFourBit(encoding_) ? 2147483648.0f : 32768.0f;
  std::memset(wave->channelEnable, 0, sizeof wave->channelEnable);
  std::memset(wave->channelInput, 0, sizeof wave->channelInput);
  std::memset(wave->channelBWLimit, 0, sizeof wave->channelBWLimit);
  std::memset(wave->channelMath, 0, sizeof wave->channelMath);
  for (float& s : wave->channelScaling) s = 0;
  if (mask & 1) {
    wave->channelEnable[0] = 1;
    wave->channelInput[0] = combineInput(shot_.control >> 4, shot_.inputExtension);
    wave->channelBWLimit[0] = (shot_.inputExtension >> 12) & 1;
    wave->channelScaling[0] = shot_.gain0 / scale;
  }
  if (mask & 2) {
    wave->channelEnable[1] = 1;
    wave->channelInput[1] = combineInput(shot_.control >> 8, shot_.inputExtension >> 4);
    wave->channelBWLimit[1] = (shot_.inputExtension >> 13) & 1;
    wave->channelScaling[1] = shot_.gain1 / scale;
  }
  wave->triggerEnable = static_cast<uint8_t>((shot_.control >> 2) & 3);
  wave->triggerInput = combineInput(shot_.control >> 12, shot_.inputExtension >> 8);
  wave->reserved0 = 0;
  wave->sequenceNumber = shot_.sequence;
  wave->segmentNumber = shot_.segment;
  wave->blockNumber = blockNumber_;
  wave->totalSamples = shot_.length;
  const bool unfinished = shotUnfinished();
  // 3 marks a stream of one-frame pieces, 1 a shot spread over several blocks and 0 a shot that
  // fits one block. The first block of a long shot is recognised by the shot being unfinished.
  wave->dataTransferMode = oneFrameShot() ? 3 : (blockNumber_ != 0 || unfinished) ? 1 : 0;
  wave->blockMarker = unfinished ? 0 : 1;
  wave->flags = noGap_ ? 0 : 1;
  wave->sampleFormat = twentyFourBit(encoding_) ? 5 : 4;
  // Reported per channel, whereas sampleCount_ counts the interleaved values of both.
  wave->sampleCount = static_cast<uint32_t>(shot_.channelCount == 2 ? sampleCount_ / 2 : sampleCount_);
  if (valueType == QV_VALUE_TYPE_SCOPE_WAVE_EX) {
    auto* ex = reinterpret_cast<QVScopeWaveEx*>(event.data);
    for (double& offset : ex->channelOffset) offset = 0;
    ex->totalSegments = 0;
    std::memset(ex->reserved, 0, sizeof ex->reserved);
    // Lower encodings leave the offsets and the segment total at zero.
    if (encoding_ >= 5) {
      if (mask & 1) ex->channelOffset[0] = shot_.channelOffset0;
      if (mask & 2) ex->channelOffset[1] = shot_.channelOffset1;
      ex->totalSegments = shot_.totalSegments;
    }
  }
  return true;
}

}  // namespace vexal
