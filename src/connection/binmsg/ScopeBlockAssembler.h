// Assembly of streamed scope frames (node data of value type 35) into scope wave events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "connection/binmsg/ScopeFrameHeader.h"
#include "connection/binmsg/framing/ReceivedMessage.h"
#include "connection/binmsg/framing/SequenceCursor.h"
#include "foundation/threading/TimeTracker.h"
#include "foundation/threading/Timeout.h"
#include "qvAPI.h"

namespace vexal {

/// Turns the scope frames of one node path into `QVEvent`s of one block of samples each: checks
/// frames against their shot, pads missing frames and pre-trigger gaps with zeros, cuts surplus
/// samples, splits long shots and emits a waiting block when its continuation stays away. Frames lost
/// at a shot's end (its last frames, those after its counter changed, those that never came) are
/// zeros as well, as are the samples of frames that cannot be read; every such block is flagged. A
/// message whose frames change shot counter is taken in parts, one shot each, as if each part were a
/// message of its own.
///
/// Messages stay in the connection's queue (flagged held) until their block is complete; their
/// samples are then decoded in one pass straight into the caller's event.
class ScopeBlockAssembler {
 public:
  /// Continuation wait of a block that spans several messages.
  static constexpr int64_t defaultContinuationNanoseconds = 10'000'000'000;

  ScopeBlockAssembler(SessionRawQueue& queue, std::shared_ptr<TimeTracker> tracker, std::string path,
                      QVAPIVersion_enum apiLevel, int64_t continuationNanoseconds = defaultContinuationNanoseconds);
  ScopeBlockAssembler(const ScopeBlockAssembler&) = delete;
  ScopeBlockAssembler& operator=(const ScopeBlockAssembler&) = delete;

  /// Examines the scope block message at `cursor`. True when `event` holds a finished block; the
  /// cursor then may have stepped back so that the same message is examined again.
  bool processPacket(QVEvent& event, SequenceCursor& cursor);
  /// Emits a block whose continuation did not arrive in time, or a waiting one-frame block.
  bool checkTimeout(QVEvent& event);

 private:
  enum class Outcome { complete, waiting, rejected };

  /// The frames of a message that belong to one shot: from where the parts examined before ended up to
  /// the first frame of another shot counter.
  struct Part {
    ScopeBlockHeader block;  ///< narrowed to the part's frames
    uint32_t end = 0;        ///< index in the message of the frame after the part
    bool followed = false;   ///< frames of another shot follow in the message
  };

  /// Where the assembly of the current shot stands; `examinePacket` moves through these in order and
  /// goes back to `newShot` once a shot is complete.
  enum class State {
    newShot,     ///< the next message opens a shot
    padding,     ///< zeros before the first delivered sample still go into blocks
    gapFilling,  ///< frames missing before the message are counted as samples
    collecting,  ///< the message's frames join the block in progress
    shotTail,    ///< the shot ended early; the rest of its length still goes out
  };

  Outcome examinePacket(SessionRawSequence& message, SequenceCursor& cursor);
  Part partOf(const SessionRawSequence& message) const;
  bool startShot(const ScopeFrameHeader& first, const ScopeBlockHeader& block);
  bool checkFrame(const ScopeFrameHeader& frame) const;
  void decodeFrames(const ScopeBlockHeader& block, unsigned char* samples);
  bool finishBlock(QVEvent& event);
  bool makeScopeEventOld(QVEvent& event);
  bool makeScopeEvent(QVEvent& event, uint32_t valueType);
  bool shotUnfinished() const;
  /// Samples (over all channels) that a shot of several frames still lacks to its length.
  uint64_t lackingSamples() const;
  bool oneFrameShot() const { return shot_.totalFrames <= 1; }
  uint32_t sampleBytes() const;
  unsigned char* sampleArea(QVEvent& event) const;
  uint64_t positionOf(uint64_t sequence) const;
  void logIgnored(const char* text, uint32_t frames) const;

  SessionRawQueue& queue_;
  std::shared_ptr<TimeTracker> tracker_;
  std::string path_;
  QVAPIVersion_enum apiLevel_;
  Timeout continuation_;
  State state_ = State::newShot;
  // Guard against a message that keeps ending empty blocks before itself.
  bool cursorSteppedBack_ = false;
  uint32_t emptyRepeats_ = 0;

  // Held messages of the block in progress lie between these two message sequence numbers.
  uint64_t blockStart_ = 0;
  uint64_t blockEnd_ = 0;
  bool haveBlock_ = false;
  // The message (by sequence number) whose first parts were taken, and the frame its next part begins at.
  uint64_t partMessage_ = 0;
  uint32_t partStart_ = 0;

  // The current shot.
  bool haveShot_ = false;
  ScopeFrameHeader shot_;
  uint32_t frameSize_ = 0;
  uint32_t frameDataBytes_ = 0;
  uint16_t encoding_ = 0;
  double clockBase_ = 0;
  std::string shotPath_;
  uint64_t samplesDone_ = 0;
  uint32_t lastDecoded_ = 0xFFFFFFFF;
  uint64_t padCount_ = 0;
  uint64_t initialSkip_ = 0;
  uint64_t maxSamples_ = 0;
  // Whether samples beyond the shot's length are cut: every shot but the pieces of a continuous stream.
  bool cutToLength_ = true;
  // The shot's frames declare another data size than they hold: none of them is read.
  bool shotUnreadable_ = false;

  // The current block.
  uint64_t sampleCount_ = 0;
  uint64_t pending_ = 0;
  uint64_t runningSkip_ = 0;
  uint64_t cut_ = 0;
  uint64_t oneFrameLastTS_ = 0;
  bool continuity_ = true;
  bool noGap_ = true;
  uint32_t blockNumber_ = 0;
};

}  // namespace vexal
