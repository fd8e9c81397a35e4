// Scope records of the FENWY quantum analyzers: I/Q vector values turned into complete scope
// waves, and their processor (scaled I and Q traces or the two-sided spectrum).
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fft/FftTransforms.h"
#include "fft/FftWindow.h"
#include "nodes/records/FenwyVectorData.h"
#include "scope/ChannelAverager.h"
#include "scope/ScopeProcessor.h"

namespace vexal {
class EventPayload;
}

namespace vexal::detail {

/// Turns the polled events of one value type into complete scope waves; the scope module keeps one
/// per value type that arrives as whole records rather than scope blocks.
class ScopeModuleEventHandler {
 public:
  virtual ~ScopeModuleEventHandler() = default;
  /// A complete wave once the event completes a record of its path; empty until then.
  virtual std::optional<CoreScopeWave> makeWave(const EventPayload& event, double timeBase) = 0;
  /// The record of `path` has been handled; what the handler kept for it goes.
  virtual void recordDone(const std::string& path) = 0;
};

/// Reassembles the scope vectors (value type 71) of each path; a complete one becomes a wave of two
/// interleaved 32-bit channels (I, Q) that refers to the reassembled data until `recordDone`.
class ScopeModuleFenwyqaEventHandler final : public ScopeModuleEventHandler {
 public:
  std::optional<CoreScopeWave> makeWave(const EventPayload& event, double timeBase) override;
  void recordDone(const std::string& path) override { vectors_.erase(path); }

  /// Sequence number of the next wave, shared by every handler of the process.
  static std::atomic<uint32_t> waveCounter;

 private:
  std::map<std::string, FenwyScopeVectorData> vectors_;
};

/// Writes each complete I/Q record of a quantum analyzer as one result record: the scaled I trace
/// followed by the Q trace (every mode but FFT), or the centred two-sided spectrum of I + jQ (FFT
/// mode) in channel 2; both averaged over records.
class FenwyScopeProcessor final : public ScopeProcessor {
 public:
  using ScopeProcessor::ScopeProcessor;

  /// Counts from 0 again; the averages stay.
  void reset() override { clear(); }
  std::shared_ptr<ScopeChunk> beginChunk(const CoreScopeWave& first) override { return beginRecordChunk(first); }
  void process(const std::shared_ptr<ScopeChunk>& chunk) override;

 private:
  void traces(const CoreScopeWave& wave, const int32_t* pairs, uint64_t pairCount);
  void spectrum(const CoreScopeWave& wave, const int32_t* pairs, uint64_t pairCount);

  ChannelAverager traceAverager_;
  ChannelAverager spectrumAverager_;
  ComplexToComplexFloatFft fft_;
  FftWindowCache windows_;
  std::vector<float> values_;
};

}  // namespace vexal::detail
