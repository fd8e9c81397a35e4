// Record processors of the scope module: the shared base, the segment bookkeeping of the in-place
// processors and the pass-through processor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/threading/TimeTracker.h"
#include "foundation/threading/Timeout.h"
#include "nodes/chunks/ChunkHeader.h"
#include "nodes/qvData.h"
#include "scope/ScopeSettings.h"

namespace vexal::detail {

using ScopeChunk = qvDataChunk<CoreScopeWave>;
using ScopeNode = qvData<CoreScopeWave>;
/// The history name of a new record from its time stamp (the module's chunk name generator).
using HistoryNameSource = std::function<std::string(uint64_t)>;

/// Largest shot or record, in samples over all channels, that a processor or the block assembly
/// makes room for: the sizes come from the instrument, and a faulty header must not make the
/// module allocate without bound.
constexpr uint64_t kMaxScopeRecordSamples = uint64_t{1} << 26;

/// The segments of a shot. A shot that carries no segment count (0: the event format has none) is one
/// segment.
inline uint32_t segmentsOf(const CoreScopeWave& wave) { return wave.totalsegments == 0 ? 1 : wave.totalsegments; }

/// Turns the assembled scope shots of one path into result records: one chunk per record in the
/// module's result node, bounded by the history length.
class ScopeProcessor {
 public:
  ScopeProcessor(ScopeSettings& settings, std::shared_ptr<ScopeNode> result, HistoryNameSource names,
                 std::shared_ptr<TimeTracker> clock);
  virtual ~ScopeProcessor() = default;
  ScopeProcessor(const ScopeProcessor&) = delete;
  ScopeProcessor& operator=(const ScopeProcessor&) = delete;

  /// Forgets the record in progress.
  virtual void reset() = 0;
  /// The chunk into which the block assembly writes the shot that `first` opens.
  virtual std::shared_ptr<ScopeChunk> beginChunk(const CoreScopeWave& first) = 0;
  /// The shot in `chunk` is complete.
  virtual void process(const std::shared_ptr<ScopeChunk>& chunk) = 0;
  /// A block that is not the last of its shot was added to `chunk`.
  virtual void hook(const std::shared_ptr<ScopeChunk>& chunk);

  /// Marks the result node's last record complete and counts it.
  void completeRecord();
  /// Stamps the result node's last chunk when forced or when the 10 s throttle expired.
  void updateChunkTimestamp(uint64_t timestamp, bool force);
  /// Appends a result chunk with `header`, first dropping the oldest records beyond the history length.
  std::shared_ptr<ScopeChunk> appendRecordChunk(const std::shared_ptr<ChunkHeader>& header);
  /// Gives the enabled channels without a scaling the external scaling over the format's full scale.
  void applyDefaultScaling(CoreScopeWave& wave) const;
  /// A shot could not be used and is dropped: the caller learns why at its next call (`unusableShot`).
  void reportDroppedShot(std::string why) { settings_.unusableShot = std::move(why); }
  void clear() { recordCount_ = 0; }
  double progress() const { return progress_; }
  uint64_t recordCount() const { return recordCount_; }

 protected:
  /// A new result chunk named from `first`'s first sample time, holding a wave with `first`'s header.
  std::shared_ptr<ScopeChunk> beginRecordChunk(const CoreScopeWave& first);
  /// Sets the header's `chunk_size_bytes` to the byte size of the chunk's waves.
  static void updateChunkSize(ScopeChunk& chunk);

  ScopeSettings& settings_;
  std::shared_ptr<ScopeNode> result_;
  HistoryNameSource names_;
  double progress_ = 0.0;
  std::shared_ptr<TimeTracker> clock_;
  Timeout timestampThrottle_;
  uint64_t recordCount_ = 0;
};

/// Base of the processors that assemble every segment into a working chunk and write it, processed,
/// into a float record of all segments: keeps the segment bookkeeping.
class InPlaceScopeProcessor : public ScopeProcessor {
 public:
  InPlaceScopeProcessor(ScopeSettings& settings, std::shared_ptr<ScopeNode> result, HistoryNameSource names,
                        std::shared_ptr<TimeTracker> clock);

  void reset() override;
  std::shared_ptr<ScopeChunk> beginChunk(const CoreScopeWave& first) override;

  /// Checks the segment in `chunk` against the record and prepares the result record for it; true
  /// when the segment's `samplesPerSegment` values are to be written.
  bool processSegment(const std::shared_ptr<ScopeChunk>& chunk, uint64_t samplesPerSegment);
  /// Stamps the result and completes the record after its last segment.
  void finishSegment(const std::shared_ptr<ScopeChunk>& chunk);

 protected:
  /// The wave of the record being written.
  CoreScopeWave& resultWave() { return result_->lastDataChunk().samples.back(); }

  std::shared_ptr<ScopeChunk> working_;
  bool newRecordPending_ = true;
  uint32_t expectedSegment_ = 0;
  bool skipping_ = false;
};

/// Returns the shots unprocessed: the block assembly writes each shot straight into a new result record.
class PassThroughScopeProcessor final : public ScopeProcessor {
 public:
  using ScopeProcessor::ScopeProcessor;

  void reset() override {}
  std::shared_ptr<ScopeChunk> beginChunk(const CoreScopeWave& first) override;
  void process(const std::shared_ptr<ScopeChunk>& chunk) override;
  void hook(const std::shared_ptr<ScopeChunk>& chunk) override;
};

}  // namespace vexal::detail
