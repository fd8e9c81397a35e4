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
/// up to the slot's time-out until the module thread has served it; the module thread serves a
/// pending slot when it gets round to it, and a failure of its handler goes back to the poster.
/// A request whose wait timed out stays pending and is still served later, unless its poster withdrew
/// it (`postAndWaitOrWithdraw`). A wait also ends once the module thread has ended (`endWaitsWhen`).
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
    post(argument);
    condition_.wait_for(lock, timeout_, [this] { return !pending_.load() || threadEnded(); });
    return conclude(!pending_.load());
  }

  /// As `postAndWait`, but a request not served when the wait ends is taken back: the module thread never
  /// serves it later. For a request whose poster is told that it was not carried out.
  bool postAndWaitOrWithdraw(const T& argument) {
    std::unique_lock<std::mutex> lock(mutex_);
    post(argument);
    condition_.wait_for(lock, timeout_, [this] { return !pending_.load() || threadEnded(); });
    // Under the lock that `serve` holds while it runs the handler: served, or never served.
    return conclude(!pending_.exchange(false));
  }

  /// As `postAndWait`, but the wait also ends, as served, once `done()` holds: for a request whose
  /// purpose the module thread can fulfil without serving the slot. `done` is checked under the slot's
  /// lock; the module thread calls `wakeWaiters` after making it true.
  template <class Done>
  bool postAndWaitUntil(const T& argument, Done&& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    post(argument);
    condition_.wait_for(lock, timeout_, [&] { return !pending_.load() || done() || threadEnded(); });
    const bool served = !pending_.load() || done();
    if (served) pending_.store(false);
    return conclude(served);
  }

  /// Wakes a poster of `postAndWaitUntil` to look at its condition again. Module thread only, never
  /// from within `serve`.
  void wakeWaiters() {
    { const std::lock_guard<std::mutex> lock(mutex_); }
    condition_.notify_all();
  }

  /// Runs the handler with the argument when a request is pending and wakes the poster; a failure of
  /// the handler is kept for the poster and does not leave. Module thread only.
  template <class Handler>
  void serve(Handler&& handler) {
    if (!pending_.load()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Withdrawn by its poster meanwhile.
    if (!pending_.load()) return;
    try {
      handler(argument_);
    } catch (...) {
      // Every failure belongs to the poster; the module thread goes on with its step.
      exception_ = std::current_exception();
    }
    pending_.store(false);
    condition_.notify_all();
  }

  bool isPending() const { return pending_.load(); }

 private:
  bool threadEnded() const { return ended_ && ended_(); }
  /// Stores the argument and marks the request pending; under the slot's lock.
  void post(const T& argument) {
    if (&argument != &argument_) argument_ = argument;
    exception_ = nullptr;
    pending_.store(true);
    if (wake_ != nullptr) wake_->raise();
  }
  /// The poster's end of a wait: `afterWait`, then a failure of the handler; else whether it was served.
  bool conclude(bool served) {
    if (afterWait_) afterWait_();
    if (exception_) std::rethrow_exception(exception_);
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
  std::condition_variable condition_;
  std::mutex mutex_;
};

}  // namespace vexal
