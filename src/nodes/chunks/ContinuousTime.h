// The continuity state at the head of every chunk: loss-handling switches, time stamp step and indicators.
#pragma once

#include <cstdint>

namespace vexal {

/// The poll's loss-handling switches and what appending found out about the time stamps of one chunk.
class ContinuousTime {
 public:
  ContinuousTime() = default;

  /// Takes over the three switches and `last_timestamp`, so that a new chunk continues an old one.
  void inheritFrom(const ContinuousTime& previous) {
    detect_loss = previous.detect_loss;
    fill_holes = previous.fill_holes;
    throw_on_loss = previous.throw_on_loss;
    last_timestamp = previous.last_timestamp;
  }
  /// Stores `timestamp` as the newest, warning when it goes back in time.
  void updateLastTimestamp(uint64_t timestamp);

  bool detectLoss() const { return detect_loss; }
  void setDetectLoss(bool v) { detect_loss = v; }
  bool fillHoles() const { return fill_holes; }
  void setFillHoles(bool v) { fill_holes = v; }
  bool throwOnLoss() const { return throw_on_loss; }
  void setThrowOnLoss(bool v) { throw_on_loss = v; }
  uint64_t minDelta() const { return min_delta; }
  void setMinDelta(uint64_t v) { min_delta = v; }
  bool deltaPending() const { return delta_pending; }
  void setDeltaPending(bool v) { delta_pending = v; }
  bool dataLoss() const { return data_loss; }
  void setDataLoss(bool v) { data_loss = v; }
  bool blockLoss() const { return block_loss; }
  void setBlockLoss(bool v) { block_loss = v; }
  bool rateChange() const { return rate_change; }
  void setRateChange(bool v) { rate_change = v; }
  bool invalidDelta() const { return invalid_delta; }
  void setInvalidDelta(bool v) { invalid_delta = v; }
  uint64_t trigger() const { return trigger_; }
  void setTrigger(uint64_t v) { trigger_ = v; }
  uint64_t lastTimestamp() const { return last_timestamp; }
  void setLastTimestamp(uint64_t v) { last_timestamp = v; }

 private:
  bool detect_loss = false;
  bool fill_holes = false;
  bool throw_on_loss = false;
  uint64_t min_delta = 0;
  bool delta_pending = false;
  bool data_loss = false;
  bool block_loss = false;
  bool rate_change = false;
  bool invalid_delta = false;
  uint64_t trigger_ = 0;
  uint64_t last_timestamp = 0;
};

/// Warns "Illegal timestamp 0x... < 0x... (last) detected.".
void logIllegalTimestamp(uint64_t timestamp, uint64_t last);

}  // namespace vexal
