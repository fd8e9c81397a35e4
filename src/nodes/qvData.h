// The typed node container: a node's chunks of samples of one type and its newest value.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "nodes/NodeTypes.h"
#include "nodes/chunks/qvDataChunk.h"
#include "nodes/qvNode.h"
#include "nodes/records/CoreScopeWave.h"
#include "nodes/records/CoreVectorData.h"
#include "nodes/records/CoreWaves.h"
#include "nodes/records/FenwyVectorData.h"
#include "nodes/records/SampleRecords.h"

namespace vexal {

/// The container of one node's samples of type `T`: one template serves every sample type.
///
/// The member bodies live in qvDataImpl.h and chunks/ChunkOperations.h and are instantiated once,
/// for the sample types listed at the end of this file, in qvDataInstances*.cpp.
template <typename T>
class qvData : public qvNode {
 public:
  using Chunk = qvDataChunk<T>;
  using ChunkList = std::list<std::shared_ptr<Chunk>>;

  /// The empty node: no chunk, default last value.
  explicit qvData(bool streaming);
  /// One chunk, an own copy of `chunk`.
  qvData(bool streaming, const Chunk& chunk);
  /// One new chunk holding a copy of `sample`; the last value stays default.
  qvData(bool streaming, const T& sample);
  /// Shares the chunk objects of `other`: the node model asks for it (a copied node refers to the same
  /// chunks, which is why they are held by shared pointer); the clone operations make own chunks instead.
  qvData(const qvData& other);
  qvData& operator=(const qvData&) = delete;
  ~qvData() override;

  void accept(CoreNodeVisitor& visitor) const override;
  std::shared_ptr<qvNode> cloneEmpty() const override;
  std::shared_ptr<qvNode> cloneFromLastChunk() const override;
  std::shared_ptr<qvNode> extractFrom(uint64_t createdAfter) const override;

  bool empty() const override;
  bool allChunksEmpty() const override;
  bool hasRoomFor(uint64_t count) const override;
  uint64_t lastChunkSamples() const override;
  unsigned char* recordRoom(uint32_t valueType, uint32_t count, uint64_t recordBytes, const unsigned char* first,
                            uint64_t firstBytes) override;

  /// Checks the origin, stores the path and appends the event's values by the rule of the sample type.
  void appendData(const EventPayload& event) override;
  /// The constant-rate streams: watches the time stamp steps for holes and rate changes, fills holes
  /// when asked to and raises QVAPISampleLoss after the append that confirmed a hole when the chunk says
  /// to throw (once per hole: later appends to the chunk do not raise it again).
  void appendDataEquisampled(const EventPayload& event);
  bool endOpenValue() override;
  bool hasOpenValue() const override;
  uint64_t openValueBytes() const override;

  double lastValueAsDouble() const override;
  uint64_t chunkCount() const override;
  void resizeChunks(uint64_t count) override;
  void growBy(uint64_t count) override;

  void setThrowOnLoss(bool value) override;
  void setDetectLoss(bool value) override;
  void setFillHoles(bool value) override;

  uint64_t lastChunkMinDelta() const override;
  std::shared_ptr<ChunkHeader> chunkHeaderAt(uint64_t index) const override;
  std::shared_ptr<ChunkHeader> lastChunkHeader() const override;
  void setLastChunkHeader(const std::shared_ptr<ChunkHeader>& header) override;
  void setLastContinuousTime(const ContinuousTime& time) override;
  void shiftBuffer() override;
  void clearLastBuffer() override;
  bool alignToTimestamp(uint64_t& timestamp) override;
  void split(std::vector<std::shared_ptr<qvNode>>& pieces, const std::vector<StreamingTransition>& transitions,
             const std::string& device) const override;

  void copyTo(qvNode& target, uint64_t expectedChunks) const override;
  void copySelectedTo(qvNode& target, uint64_t expectedChunks) const override;

  void transfer(qvNode& target, uint64_t count) override;
  void transferRecycle(qvNode& target, uint64_t count) override;
  void transferAndClear(qvNode& target, uint64_t count) override;
  MovedNode moveToNewNode() override;
  void moveFirstChunkData(qvNode& target) override;

  void removeEmptyChunks() override;
  void removeUnfinishedChunks() override;
  bool removeChunk(uint64_t createdTimestamp) override;

  bool makeDataChunk(const qvNode* source, uint64_t startTimestamp, uint64_t endTimestamp, uint64_t triggerTimestamp,
                     bool extendByOne) override;
  bool makeDataChunkResampled(const qvNode* source, ChunkMetaData& meta, uint64_t gridStart, uint64_t step,
                              uint64_t triggerTimestamp, uint64_t cols, uint32_t mode, uint32_t operation,
                              bool newChunk, uint64_t row, uint64_t rows, uint32_t direction) override;
  bool appendToDataChunk(const qvNode* source, uint64_t startTimestamp, uint64_t endTimestamp,
                         uint64_t triggerTimestamp, bool extendByOne) override;

  void setLastTimestamp(uint64_t timestamp) override;
  void setLastChunkTimestamp(uint64_t timestamp) override;
  uint64_t lastChunkTimestamp() const override;

  /// Post-processes the completed value under assembly before it is stored; nothing for most types.
  virtual void hook();
  /// Whether `sample` is the default sample that stands for no value.
  virtual bool isEmptySample(const T& sample) const;

  /// The last sample of the last chunk, or the stored last value when that chunk is empty or missing.
  T& lastValue();
  const T& lastValue() const;
  /// The last chunk; raises the last-chunk error when there is none.
  Chunk& lastDataChunk();
  const Chunk& lastDataChunk() const;
  /// Appends an own copy of `chunk` (samples, continuity state and header) at the end.
  void appendChunkCopy(const Chunk& chunk);
  /// Appends to `out` a new one-chunk node with this node's settings and last value, whose chunk has a
  /// fresh header and a copy of `meta`'s continuity state; returns that chunk.
  std::shared_ptr<Chunk> addSplitNode(const Chunk& meta, std::vector<std::shared_ptr<qvNode>>& out) const;
  /// As `addSplitNode`, the chunk holding copies of the samples [first, last).
  void addSplitNodeWithSamples(typename SampleVector<T>::const_iterator first,
                               typename SampleVector<T>::const_iterator last, const Chunk& meta,
                               std::vector<std::shared_ptr<qvNode>>& out) const;

  T& storedLastValue() { return lastValue_; }
  const T& storedLastValue() const { return lastValue_; }
  ChunkList& chunks() { return chunks_; }
  const ChunkList& chunks() const { return chunks_; }

 private:
  // Room in `chunk` for the event's `n` records, sized for the rest of the expected window when the
  // node knows one and the event shows the stream's rate.
  void makeRoomForEvent(Chunk& chunk, const EventPayload& event, uint32_t n);
  // As makeRoomForEvent, the stream's time-stamp step (0: unknown) given.
  void makeRoomForRecords(Chunk& chunk, uint32_t n, uint64_t step);
  // Stores the vector value just completed or failed as the last chunk's newest sample and starts the
  // next; a failed one marks the chunk's data loss and gives true.
  bool storeVectorValue();
  // One record per element, appended to the last chunk; nothing at all for an empty event.
  void appendPerElement(const EventPayload& event, bool checkedStore);
  // The target as a node of this type; refuses any other.
  qvData* transferTarget(qvNode& target) const;
  // Takes up to `count` chunks from the front, empties them and hands them to `target`; the number handed.
  uint64_t handOverEmptied(qvData& target, uint64_t count);
  // Copies of the source's chunks from the first one created after `createdAfter` to the newest.
  ChunkList newestChunksAfter(uint64_t createdAfter) const;
  // The checks shared by copyTo and copySelectedTo: the count first, then the type, then identity.
  qvData* copyTarget(qvNode& target, uint64_t expectedChunks) const;

  T lastValue_{};
  ChunkList chunks_;
};

/// The waveform-upload vector node: plain vector values, scaled to complex samples when completed.
template <>
class qvData<FenwyWaveformVectorData> : public qvData<CoreVectorData> {
 public:
  explicit qvData(bool streaming) : qvData<CoreVectorData>(streaming) {}
  ~qvData() override;
  void hook() override;
};

// The instances of every container type of the table, made in qvDataInstances<group>.cpp.
#define VEXAL_DECLARE_INSTANCE(T, group, ...) VEXAL_DECLARE_INSTANCE_##group(T)
#define VEXAL_DECLARE_INSTANCE_Scalar(T) extern template class qvData<T>;
#define VEXAL_DECLARE_INSTANCE_Vector(T) extern template class qvData<T>;
#define VEXAL_DECLARE_INSTANCE_Waves(T) extern template class qvData<T>;
#define VEXAL_DECLARE_INSTANCE_None(T)
VEXAL_NODE_TYPES(VEXAL_DECLARE_INSTANCE)
#undef VEXAL_DECLARE_INSTANCE
#undef VEXAL_DECLARE_INSTANCE_Scalar
#undef VEXAL_DECLARE_INSTANCE_Vector
#undef VEXAL_DECLARE_INSTANCE_Waves
#undef VEXAL_DECLARE_INSTANCE_None

}  // namespace vexal
