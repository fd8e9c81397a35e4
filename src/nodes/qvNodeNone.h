// The null node: stands for no data, for example a poll that received nothing.
#pragma once

#include "nodes/qvNode.h"

namespace vexal {

/// A node that never holds data; chunk operations that need data raise, the others answer "nothing".
class qvNodeNone final : public qvNode {
 public:
  // Passes the streaming setting straight to the base class; this class declares no field of its
  // own, so that setting is the single thing a new null node is given. The constructor is explicit
  // so that a bare bool can't turn into a node by accident.
  explicit qvNodeNone(bool streaming) : qvNode(streaming) {}

  void accept(CoreNodeVisitor& visitor) const override;
  std::shared_ptr<qvNode> cloneEmpty() const override;
  std::shared_ptr<qvNode> cloneFromLastChunk() const override;
  std::shared_ptr<qvNode> extractFrom(uint64_t createdAfter) const override;

  // Constant, so a loop over chunk indices runs zero times and no index is in range for
  // chunkHeaderAt().
  uint64_t chunkCount() const override { return 0; }
  void growBy(uint64_t count) override;

  // With no chunk there is no delta to report. Test chunkCount() first where a delta of 0 must be
  // told apart from missing data.
  uint64_t lastChunkMinDelta() const override { return 0; }
  std::shared_ptr<ChunkHeader> chunkHeaderAt(uint64_t index) const override;
  std::shared_ptr<ChunkHeader> lastChunkHeader() const override;
  void setLastChunkHeader(const std::shared_ptr<ChunkHeader>& header) override;
  void setLastContinuousTime(const ContinuousTime& time) override;
  void shiftBuffer() override;
  void clearLastBuffer() override;
  void split(std::vector<std::shared_ptr<qvNode>>& pieces, const std::vector<StreamingTransition>& transitions,
             const std::string& device) const override;

  void copyTo(qvNode& target, uint64_t expectedChunks) const override;
  void copySelectedTo(qvNode& target, uint64_t expectedChunks) const override;

  void transfer(qvNode& target, uint64_t count) override;
  void transferRecycle(qvNode& target, uint64_t count) override;
  void transferAndClear(qvNode& target, uint64_t count) override;
  /// A new null node with the same settings; the null node may always be dropped.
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

  // Drops the time instead of raising, so callers can set times without checking for a null node
  // first. Nothing is stored: after setLastTimestamp(500), lastChunkTimestamp() still returns 0.
  void setLastTimestamp(uint64_t) override {}
  void setLastChunkTimestamp(uint64_t) override {}
  // Here 0 means that there is no chunk, not a time at the start of the clock.
  uint64_t lastChunkTimestamp() const override { return 0; }
};

}  // namespace vexal
