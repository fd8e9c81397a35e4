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
    detectLoss_ = previous.detectLoss_;
    fillHoles_ = previous.fillHoles_;
    throwOnLoss_ = previous.throwOnLoss_;
    lastTimestamp_ = previous.lastTimestamp_;
  }
  /// Stores `timestamp` as the newest, warning when it goes back in time.
  void updateLastTimestamp(uint64_t timestamp);

  bool detectLoss() const { return detectLoss_; }
  void setDetectLoss(bool v) { detectLoss_ = v; }
  bool fillHoles() const { return fillHoles_; }
  void setFillHoles(bool v) { fillHoles_ = v; }
  bool throwOnLoss() const { return throwOnLoss_; }
  void setThrowOnLoss(bool v) { throwOnLoss_ = v; }
  uint64_t minDelta() const { return minDelta_; }
  void setMinDelta(uint64_t v) { minDelta_ = v; }
  bool deltaPending() const { return deltaPending_; }
  void setDeltaPending(bool v) { deltaPending_ = v; }
  bool dataLoss() const { return dataLoss_; }
  void setDataLoss(bool v) { dataLoss_ = v; }
  bool blockLoss() const { return blockLoss_; }
  void setBlockLoss(bool v) { blockLoss_ = v; }
  bool rateChange() const { return rateChange_; }
  void setRateChange(bool v) { rateChange_ = v; }
  bool invalidDelta() const { return invalidDelta_; }
  void setInvalidDelta(bool v) { invalidDelta_ = v; }
  uint64_t trigger() const { return trigger_; }
  void setTrigger(uint64_t v) { trigger_ = v; }
  uint64_t lastTimestamp() const { return lastTimestamp_; }
  void setLastTimestamp(uint64_t v) { lastTimestamp_ = v; }

 private:
  bool detectLoss_ = false;
  bool fillHoles_ = false;
  bool throwOnLoss_ = false;
  uint64_t minDelta_ = 0;
  bool deltaPending_ = false;
  bool dataLoss_ = false;
  bool blockLoss_ = false;
  bool rateChange_ = false;
  bool invalidDelta_ = false;
  uint64_t trigger_ = 0;
  uint64_t lastTimestamp_ = 0;
};

/// Warns "Illegal timestamp 0x... < 0x... (last) detected.".
void logIllegalTimestamp(uint64_t timestamp, uint64_t last);

}  // namespace vexal
