// Deadline measured against a shared TimeTracker.
#pragma once

#include "foundation/threading/TimeTracker.h"

#include <cstdint>
#include <memory>

namespace vexal {

/// A deadline on the time axis of a shared `TimeTracker`. `expired` only compares against the tracker's
/// last reading; `expiredRefreshing` also refreshes the shared tracker on every (interval + 1)-th test,
/// which advances the clock for every other time-out on the same tracker.
class Timeout {
 public:
  /// Makes its own tracker; duration 0, deadline at the tracker's current time.
  Timeout();

  /// Shares the tracker with its other time-outs and arms the deadline at tracker time + duration.
  Timeout(std::shared_ptr<TimeTracker> tracker, int64_t durationNs, uint64_t refreshInterval);

  /// Re-arms the deadline from the tracker's current time; keeps the stopped state and counter.
  void restart();

  /// Clears the stopped state and the refresh counter, re-arms and returns the new deadline.
  int64_t reset();

  /// True when the tracker's last reading lies strictly after the deadline.
  bool expired();

  /// Like `expired`, refreshing the shared tracker every (interval + 1)-th call.
  bool expiredRefreshing();

  /// Freezes both tests at their last result until `reset`.
  void stop() { stopped_ = true; }

  bool isStopped() const { return stopped_; }

  /// The tracker's current time in nanoseconds.
  int64_t now() const { return tracker_->now(); }

 private:
  std::shared_ptr<TimeTracker> tracker_;
  int64_t duration_ = 0;
  int64_t deadline_ = 0;
  uint64_t refreshInterval_ = 0;
  uint64_t refreshCounter_ = 0;
  bool stopped_ = false;
  bool lastResult_ = false;
};

}  // namespace vexal
