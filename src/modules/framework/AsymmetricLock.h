// A request slot between API threads, which post a request and wait, and the module thread, which serves it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/threading/WakeSignal.h"

namespace vexal {

namespace detail {
/// The argument of a request that carries none.
struct NoType {};
}  // namespace detail

/// One named request slot of a module. A poster stores its argument, marks the slot pending and waits
/// up to the slot's time-out until the module thread has served it; the module thread takes a pending
/// request when it gets round to it and runs its handler without holding the slot, so that a handler
/// that waits (on the module's own connection) never holds its poster past the time-out. A failure of
/// the handler goes back to the poster while it waits; one whose poster has stopped waiting is handed
/// to the module thread (`serve` returns it). A request whose wait timed out stays pending and is still
/// served later, unless its poster withdrew it (`postAndWaitOrWithdraw`). A wait also ends once the
/// module thread has ended (`endWaitsWhen`).
template <class T>
class AsymmetricLock {
 public:
  /// `afterWait` runs on the poster's thread after every wait, before a handler's failure is rethrown;
  /// `wake`, when given, is raised by every post, so that a module thread resting on it serves at once.
  AsymmetricLock(int64_t timeoutNs, std::string name, std::function<void()> afterWait = {},
                 threading::WakeSignal* wake = nullptr)
      : timeout_(timeoutNs),
        name_(std::move(name)),
        afterWait_(std::move(afterWait)),
        wake_(wake) {}
  AsymmetricLock(const AsymmetricLock&) = delete;
  AsymmetricLock& operator=(const AsymmetricLock&) = delete;

  const std::string& name() const { return name_; }

  /// Makes every wait end early once `ended()` holds (the module thread has ended and will serve nothing
  /// more); the module thread calls `wakeWaiters` as it ends. Before the first post.
  void endWaitsWhen(std::function<bool()> ended) { ended_ = std::move(ended); }

  /// Posts the request and waits; true when the module thread served it within the time-out. Rethrows
  /// what `afterWait` or the handler threw. API threads only.
  bool postAndWait(const T& argument) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t ticket = post(argument);
    condition_.wait_for(lock, timeout_, [&] { return finished_ >= ticket || threadEnded(); });
    return conclude(finished_ >= ticket);
  }

  /// As `postAndWait`, but a request not taken when the wait ends is taken back: the module thread never
  /// serves it later. For a request whose poster is told that it was not carried out; its handler must
  /// not wait for anything outside the module (it is served or never served, and once taken the poster
  /// waits for its end).
  bool postAndWaitOrWithdraw(const T& argument) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t ticket = post(argument);
    condition_.wait_for(lock, timeout_, [&] { return finished_ >= ticket || threadEnded(); });
    if (finished_ < ticket && !pending_.exchange(false)) {
      // Taken by the module thread meanwhile: served, and its outcome is this poster's.
      condition_.wait(lock, [&] { return finished_ >= ticket; });
    }
    return conclude(finished_ >= ticket);
  }

  /// As `postAndWait`, but the wait also ends, as served, once `done()` holds: for a request whose
  /// purpose the module thread can fulfil without serving the slot. `done` is checked under the slot's
  /// lock; the module thread calls `wakeWaiters` after making it true.
  template <class Done>
  bool postAndWaitUntil(const T& argument, Done&& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t ticket = post(argument);
    condition_.wait_for(lock, timeout_, [&] { return finished_ >= ticket || done() || threadEnded(); });
    const bool served = finished_ >= ticket || done();
    if (served) pending_.store(false);
    return conclude(served);
  }

  /// Wakes a poster of `postAndWaitUntil` to look at its condition again. Module thread only.
  void wakeWaiters() {
    { const std::lock_guard<std::mutex> lock(mutex_); }
    condition_.notify_all();
  }

  /// Takes a pending request, runs the handler with its argument (the slot free meanwhile) and wakes the
  /// poster; a failure of the handler goes to the poster that waits for it and does not leave. Returns
  /// the failure of a request whose poster stopped waiting before the handler ended (null otherwise),
  /// for the module thread to deal with. Module thread only.
  template <class Handler>
  std::exception_ptr serve(Handler&& handler) {
    if (!pending_.load()) return nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    // Withdrawn by its poster meanwhile.
    if (!pending_.exchange(false)) return nullptr;
    const uint64_t ticket = posted_;
    T argument = argument_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      handler(argument);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    finished_ = ticket;
    if (waiting_ == ticket) {
      // Every failure belongs to the poster that waits; the module thread goes on with its step.
      exception_ = std::exchange(failure, nullptr);
    }
    lock.unlock();
    condition_.notify_all();
    return failure;
  }

  /// A request was posted and not yet taken by the module thread.
  bool isPending() const { return pending_.load(); }

 private:
  bool threadEnded() const { return ended_ && ended_(); }
  /// Stores the argument and marks the request pending; under the slot's lock. Returns its ticket.
  uint64_t post(const T& argument) {
    if (&argument != &argument_) argument_ = argument;
    exception_ = nullptr;
    waiting_ = ++posted_;
    pending_.store(true);
    if (wake_ != nullptr) wake_->raise();
    return posted_;
  }
  /// The poster's end of a wait: it stops waiting, `afterWait` runs, then a failure of the handler is
  /// rethrown; else whether it was served. Under the slot's lock.
  bool conclude(bool served) {
    waiting_ = 0;
    if (afterWait_) afterWait_();
    if (exception_) std::rethrow_exception(std::exchange(exception_, nullptr));
    return served;
  }

  const std::chrono::nanoseconds timeout_;
  const std::string name_;
  const std::function<void()> afterWait_;
  std::function<bool()> ended_;
  threading::WakeSignal* const wake_;
  T argument_{};
  std::exception_ptr exception_;
  std::atomic<bool> pending_{false};
  /// Tickets of the posts: the last one posted, the last one whose handler ended, and the one whose
  /// poster waits (0: none). Under the slot's lock.
  uint64_t posted_ = 0;
  uint64_t finished_ = 0;
  uint64_t waiting_ = 0;
  std::condition_variable condition_;
  std::mutex mutex_;
};

}  // namespace vexal
