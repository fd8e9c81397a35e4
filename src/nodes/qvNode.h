// The abstract container of one node's recorded data, and its null object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nodes/chunks/ChunkHeader.h"
#include "nodes/chunks/ContinuousTime.h"

namespace vexal {

class CoreNodeVisitor;
struct ChunkMetaData;
class EventPayload;
class qvNode;
struct StreamingTransition;

/// What `moveToNewNode` hands back: the node that now holds the chunks, and whether the emptied
/// source may be dropped (vector nodes keep their value under assembly, so they stay).
struct MovedNode {
  std::unique_ptr<qvNode> node;
  bool removeSource = true;
};

/// What sessions, modules, writers and both programming interfaces pass around for one node's data.
///
/// `qvData<T>` implements it once per sample type; code that needs the concrete type visits the node.
class qvNode {
 public:
  static constexpr double kDefaultTimeBase = 1.0 / 210e6;

  explicit qvNode(bool streaming) : streaming_(streaming) {}
  virtual ~qvNode() = default;

  virtual void accept(CoreNodeVisitor& visitor) const = 0;

  virtual std::shared_ptr<qvNode> cloneEmpty() const = 0;
  virtual std::shared_ptr<qvNode> cloneFromLastChunk() const = 0;
  virtual std::shared_ptr<qvNode> extractFrom(uint64_t createdAfter) const = 0;

  virtual bool empty() const { return true; }
  virtual bool allChunksEmpty() const { return true; }

  // A bare value has no record type; every container refuses it.
  virtual void push_back(uint64_t value);
  virtual void push_back(int64_t value);
  virtual void push_back(double value);
  virtual void push_back(uint8_t value);

  /// Appends the data of a polled event, read only within the event's real data size.
  virtual void appendData(const EventPayload& event);
  /// The request that was to bring this node's value has been answered: a vector value whose blocks
  /// began and did not all come is stored as failed (flags 2), the chunk's data loss set, and
  /// `QVAPISampleLoss` raised when the node throws on loss. True when such a value was stored.
  virtual bool endOpenValue() { return false; }
  /// Blocks of a vector value have come and its last has not.
  virtual bool hasOpenValue() const { return false; }
  /// The bytes that the open vector value holds while it waits for its next blocks (0 without one).
  virtual uint64_t openValueBytes() const { return 0; }

  virtual double lastValueAsDouble() const;
  virtual uint64_t chunkCount() const = 0;
  virtual void resizeChunks(uint64_t count) { (void)count; }
  virtual void growBy(uint64_t count) = 0;

  virtual void setThrowOnLoss(bool value) { (void)value; }
  virtual void setDetectLoss(bool value) { (void)value; }
  virtual void setFillHoles(bool value) { (void)value; }

  /// Drops the samples of the last chunk before `timestamp`; only demodulator nodes align.
  virtual bool alignToTimestamp(uint64_t& timestamp) {
    (void)timestamp;
    return true;
  }

  virtual uint64_t lastChunkMinDelta() const = 0;
  virtual std::shared_ptr<ChunkHeader> chunkHeaderAt(uint64_t index) const = 0;
  virtual std::shared_ptr<ChunkHeader> lastChunkHeader() const = 0;
  virtual void setLastChunkHeader(const std::shared_ptr<ChunkHeader>& header) = 0;
  virtual void setLastContinuousTime(const ContinuousTime& time) = 0;
  /// Recycles the oldest chunk, emptied, as the newest one; needs at least two chunks.
  virtual void shiftBuffer() = 0;
  /// Empties the last chunk, keeping the poll's switches and its last time stamp.
  virtual void clearLastBuffer() = 0;
  /// Appends one new node per piece into which the transitions cut the first chunk.
  virtual void split(std::vector<std::shared_ptr<qvNode>>& pieces, const std::vector<StreamingTransition>& transitions,
                     const std::string& device) const = 0;

  virtual void copyTo(qvNode& target, uint64_t expectedChunks) const = 0;
  virtual void copySelectedTo(qvNode& target, uint64_t expectedChunks) const = 0;

  /// Moves the oldest `count` chunks as they are to the end of `target`, with the last value.
  virtual void transfer(qvNode& target, uint64_t count) = 0;
  /// Hands the oldest `count` chunks, emptied, to `target`, which grows by any shortfall.
  virtual void transferRecycle(qvNode& target, uint64_t count) = 0;
  /// Hands the oldest `count` chunks, emptied, to `target`; a shortfall is an error.
  virtual void transferAndClear(qvNode& target, uint64_t count) = 0;
  /// Detaches every chunk into a new node of the same class.
  virtual MovedNode moveToNewNode() = 0;
  /// The target's last chunk takes over the content of this node's first chunk, which leaves this node.
  virtual void moveFirstChunkData(qvNode& target) = 0;

  virtual void removeEmptyChunks() = 0;
  virtual void removeUnfinishedChunks() = 0;
  virtual bool removeChunk(uint64_t createdTimestamp) = 0;

  virtual bool makeDataChunk(const qvNode* source, uint64_t startTimestamp, uint64_t endTimestamp,
                             uint64_t triggerTimestamp, bool extendByOne) = 0;
  /// Continues the last chunk from a windowed source, or makes a new chunk when it cannot.
  /// Resamples the source's samples in one row of a time grid held by this node's last chunk; true
  /// when a new grid chunk was started.
  virtual bool makeDataChunkResampled(const qvNode* source, ChunkMetaData& meta, uint64_t gridStart, uint64_t step,
                                      uint64_t triggerTimestamp, uint64_t cols, uint32_t mode, uint32_t operation,
                                      bool newChunk, uint64_t row, uint64_t rows, uint32_t direction) = 0;
  virtual bool appendToDataChunk(const qvNode* source, uint64_t startTimestamp, uint64_t endTimestamp,
                                 uint64_t triggerTimestamp, bool extendByOne) = 0;

  virtual void setLastTimestamp(uint64_t timestamp) = 0;
  virtual void setLastChunkTimestamp(uint64_t timestamp) = 0;
  virtual uint64_t lastChunkTimestamp() const = 0;

  double timeBase() const { return timeBase_; }
  const std::string& path() const { return path_; }
  bool multiChunk() const { return multiChunk_; }
  bool equisampled() const { return equisampled_; }
  bool streaming() const { return streaming_; }
  void setTimeBase(double timeBase) { timeBase_ = timeBase; }
  void setMultiChunk(bool value) { multiChunk_ = value; }
  void setEquisampled(bool value) { equisampled_ = value; }

  /// Stores the path in lower case.
  void setPath(const std::string& path);
  void setPath(const char* path);
  /// Refuses data from another node path than the node's own; a node without a path takes any.
  void checkAppendOrigin(const std::string& origin) const;
  void checkAppendOrigin(const char* origin) const;
  /// The origin check and path store of every appended event: an origin byte for byte equal to the
  /// last one accepted passes at once, any other goes through `checkAppendOrigin` and `setPath`.
  void acceptOrigin(std::string_view origin);

  /// The recording time, in seconds, over which the node is expected to keep receiving data (0: not
  /// known). Appending sizes the chunk storage for it from the stream's rate, so that a poll window
  /// fills the chunk without moving the samples already stored.
  double expectedWindow() const { return expectedWindow_; }
  void setExpectedWindow(double seconds) { expectedWindow_ = seconds > 0 ? seconds : 0; }
  /// Bytes of this poll's data that have arrived and wait to be appended (0: not known). The next
  /// growth of a stream's storage takes them as a sign of a backlog, as it takes samples beyond
  /// what the stream's rate promises for the expected window, and then forgets them: a backlog
  /// drains faster than the rate says, and storage sized from the rate alone would move every
  /// stored sample on each growth.
  uint64_t queuedBytes() const { return queuedBytes_; }
  void setQueuedBytes(uint64_t bytes) { queuedBytes_ = bytes; }
  /// Samples that the same stream brought into the session's last poll (0: not known). A stream
  /// that drains a backlog brings about as many again, far more than its rate promises: its
  /// storage is sized for them at once, instead of growing past them and moving every stored sample.
  uint64_t lastPollSamples() const { return lastPollSamples_; }
  void setLastPollSamples(uint64_t samples) { lastPollSamples_ = samples; }
  /// Samples in the last chunk; 0 for nodes that keep no samples of a stream.
  virtual uint64_t lastChunkSamples() const { return 0; }
  /// Whether the last chunk's storage takes `count` more samples without growing; nodes whose
  /// storage never moves say yes.
  virtual bool hasRoomFor(uint64_t count) const {
    (void)count;
    return true;
  }
  /// Room at the end of the last chunk for the `count` records (`recordBytes` in all) of an event of
  /// `valueType` that this node appends as one block there, so that they can be received in place;
  /// null for any other event. `first` holds the first `firstBytes` of them, which show the
  /// stream's rate. The room is valid until the node changes; appending the event that carries the
  /// records in this room then finds them in place.
  virtual unsigned char* recordRoom(uint32_t valueType, uint32_t count, uint64_t recordBytes,
                                    const unsigned char* first, uint64_t firstBytes) {
    (void)valueType, (void)count, (void)recordBytes, (void)first, (void)firstBytes;
    return nullptr;
  }

 protected:
  qvNode(const qvNode&) = default;
  qvNode& operator=(const qvNode&) = default;

 private:
  double timeBase_ = kDefaultTimeBase;
  std::string path_;
  // The origin, as the event spelled it, that last passed the check and set `path_`; empty when
  // `path_` was set otherwise.
  std::string acceptedOrigin_;
  double expectedWindow_ = 0;
  uint64_t queuedBytes_ = 0;
  uint64_t lastPollSamples_ = 0;
  bool multiChunk_ = false;
  bool equisampled_ = false;
  bool streaming_;
};

}  // namespace vexal
