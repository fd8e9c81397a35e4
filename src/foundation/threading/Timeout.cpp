// Deadline tests against a shared clock snapshot.
#include "foundation/threading/Timeout.h"

namespace vexal {

// Tests a deadline against the tracker's last reading, so time stands still here until the tracker
// is updated, which expiredRefreshing does itself at intervals. While stopped_ is set, both tests
// repeat lastResult_.
Timeout::Timeout() : tracker_(std::make_shared<TimeTracker>()), deadline_(tracker_->now()) {}

Timeout::Timeout(std::shared_ptr<TimeTracker> tracker, int64_t durationNs, uint64_t refreshInterval)
    : tracker_(std::move(tracker)),
      duration_(durationNs),
      deadline_(tracker_->now() + durationNs),
      refreshInterval_(refreshInterval) {}

// Unlike reset, leaves stopped_ and the refresh counter alone.
void Timeout::restart() { deadline_ = tracker_->now() + duration_; }

int64_t Timeout::reset() {
  stopped_ = false;
  refreshCounter_ = 0;
  deadline_ = tracker_->now() + duration_;
  return deadline_;
}

bool Timeout::expired() {
  if (stopped_) {
    return lastResult_;
  }
  // A reading equal to the deadline has not expired yet.
  lastResult_ = tracker_->now() > deadline_;
  return lastResult_;
}

bool Timeout::expiredRefreshing() {
  if (stopped_) {
    return lastResult_;
  }
  // After a reset with an interval of 3, three calls count up and the fourth reads the clock; with
  // 0 every call does.
  if (refreshCounter_ == refreshInterval_) {
    refreshCounter_ = 0;
    tracker_->update();
    if (stopped_) {
      return lastResult_;
    }
  } else {
    ++refreshCounter_;
  }
  lastResult_ = deadline_ < tracker_->now();
  return lastResult_;
}

}  // namespace vexal
