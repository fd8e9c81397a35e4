// Joining the blocks of a scope shot into one wave for the path's record processor.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/logging/Logging.h"
#include "scope/ScopeProcessor.h"

namespace vexal::detail {

/// Joins the blocks of each shot of one scope path into the wave of the chunk its processor
/// provides, channel after channel; checks block order, sequence and sample counts, resets the
/// processor when the shape of the shots changes, and hands it each partial and each complete shot.
class ScopeShotAssembler {
 public:
  explicit ScopeShotAssembler(std::shared_ptr<ScopeProcessor> processor) : processor_(std::move(processor)) {}

  /// Takes one block; true when the shot ended with it (processed or dropped as inconsistent). A dropped
  /// shot is logged and reported to the module's caller (`ScopeSettings::unusableShot`).
  /// `complete` blocks are whole shots and go to the processor at once.
  bool addBlock(const CoreScopeWave& block, bool complete);

  ScopeProcessor& processor() { return *processor_; }

 private:
  bool startShot(const CoreScopeWave& block);
  /// Logs why the shot in progress is dropped and tells the caller through the processor.
  void dropShot(logging::Severity severity, std::string why);
  void copySamples(const CoreScopeWave& block, CoreScopeWave& shot);

  std::shared_ptr<ScopeProcessor> processor_;
  std::shared_ptr<ScopeChunk> current_;
  int32_t lastBlockNumber_ = 0;
  uint64_t samplesSoFar_ = 0;
  std::shared_ptr<CoreScopeWave> previousHeader_;
  // The shot counter of the last shot dropped, whose later blocks need no word of their own.
  int64_t droppedSequence_ = -1;
};

/// Copies `count` samples of each of `channels` channels from `in` (channel after channel with
/// `inStride` between channels, or interleaved when `interleaved`) to `out`, channel c starting at
/// c × `outStride`.
template <typename T>
void deinterleaveSamples(const T* in, uint64_t count, uint32_t channels, bool interleaved, uint64_t inStride, T* out,
                         uint64_t outStride);

}  // namespace vexal::detail
