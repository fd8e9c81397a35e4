// Resting until raised.
#include "foundation/threading/WakeSignal.h"

#include <utility>

namespace vexal::threading {

void WakeSignal::raise() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    raised_ = true;
  }
  // Notifying after the lock is released keeps a woken thread from blocking at once on the mutex.
  condition_.notify_all();
}

bool WakeSignal::rest(std::chrono::nanoseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Checks the flag before waiting, so an earlier raise returns at once and a spurious wake-up
  // keeps waiting.
  condition_.wait_for(lock, limit, [this] { return raised_; });
  return std::exchange(raised_, false);
}

void WakeSignal::restUntilRaised() {
  std::unique_lock<std::mutex> lock(mutex_);
  condition_.wait(lock, [this] { return raised_; });
  raised_ = false;
}

}  // namespace vexal::threading
