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

/// What became of a request once its poster stopped waiting.
enum class RequestFate {
  /// The module thread carried it out.
  served,
  /// The module thread had not taken it when the wait ended: it was taken back and is never carried out.
  withdrawn,
  /// The module thread had taken it and was still carrying it out when the wait ended: it may still complete.
  underWay,
};

/// What a poster does when its deadline comes while the module thread carries its request out.
enum class OnceTaken {
  /// It stops waiting: the request is under way.
  leaveAtDeadline,
  /// It waits for the end: for a request whose handler waits for nothing outside the module.
  awaitTheEnd,
};

/// One named request slot of a module. A poster stores its argument, marks the slot pending and waits
/// until its deadline for the module thread to serve it; the module thread takes a pending request when
/// it gets round to it and runs its handler without holding the slot, so that a handler that waits (on
/// the module's own connection) never holds its poster past the deadline. A request is served, or
/// withdrawn (the poster's wait ended before the module thread took it: the module thread never serves
/// it later), or under way (taken, its handler had not ended: it may still complete). The slot holds one
/// request at a time: a poster that finds another's request not yet taken waits for the slot, so no post
/// replaces the argument of another. A failure of the handler goes back to the poster while it waits;
/// one whose poster has stopped waiting is handed to the module thread (`serve` returns it). A wait also
/// ends once the module thread has ended (`endWaitsWhen`).
template <class T>
class AsymmetricLock {
 public:
  using Clock = std::chrono::steady_clock;

  /// `wake`, when given, is raised by every post, so that a module thread resting on it serves at once.
  explicit AsymmetricLock(std::string name, threading::WakeSignal* wake = nullptr)
      : name_(std::move(name)),
        wake_(wake) {}
  AsymmetricLock(const AsymmetricLock&) = delete;
  AsymmetricLock& operator=(const AsymmetricLock&) = delete;

  const std::string& name() const { return name_; }

  /// Makes every wait end early once `ended()` holds (the module thread has ended and will serve nothing
  /// more); the module thread calls `wakeWaiters` as it ends. Before the first post.
  void endWaitsWhen(std::function<bool()> ended) { ended_ = std::move(ended); }

  /// Posts the request and waits until the module thread has served it, at most until `deadline`.
  /// Rethrows the failure of a served request's handler. API threads only.
  RequestFate postAndWait(const T& argument, Clock::time_point deadline,
                          OnceTaken onceTaken = OnceTaken::leaveAtDeadline) {
    return postAndWaitUntil(
        argument, deadline, [] { return false; }, onceTaken);
  }

  /// As `postAndWait`, but the request counts as served, and is not served any more, once `done()` holds:
  /// for a request whose purpose the module thread can fulfil without serving the slot. `done` is checked
  /// under the slot's lock; the module thread calls `wakeWaiters` after making it true.
  template <class Done>
  RequestFate postAndWaitUntil(const T& argument, Clock::time_point deadline, Done&& done,
                               OnceTaken onceTaken = OnceTaken::leaveAtDeadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Another poster's request that is not taken yet keeps the slot until it is taken or withdrawn.
    condition_.wait_until(lock, deadline, [&] { return !pending_.load() || threadEnded(); });
    if (pending_.load()) return RequestFate::withdrawn;
    const uint64_t ticket = post(argument);
    // Whether this poster's request is still there to be taken: a later poster's may be pending instead.
    const auto untaken = [&] { return pending_.load() && posted_ == ticket; };
    condition_.wait_until(lock, deadline,
                          [&] { return finished_ >= ticket || done() || (threadEnded() && untaken()); });
    RequestFate fate = RequestFate::served;
    if (finished_ < ticket) {
      if (untaken()) {
        // Withdrawn, or served through `done`: the module thread never serves it.
        pending_.store(false);
        if (!done()) fate = RequestFate::withdrawn;
      } else if (done()) {
        abandoned_ = ticket;
      } else if (onceTaken == OnceTaken::awaitTheEnd) {
        condition_.wait(lock, [&] { return finished_ >= ticket; });
      } else {
        fate = RequestFate::underWay;
        abandoned_ = ticket;
      }
    }
    std::exception_ptr failure;
    if (failedTicket_ == ticket) {
      failedTicket_ = 0;
      failure = std::exchange(failure_, nullptr);
    }
    lock.unlock();
    // A poster that waits for the slot finds it free.
    condition_.notify_all();
    if (failure) std::rethrow_exception(failure);
    return fate;
  }

  /// Wakes posters to look at their conditions again. Module thread only.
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
    // A poster that waits for the slot may post now.
    condition_.notify_all();
    std::exception_ptr failure;
    try {
      handler(argument);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    finished_ = ticket;
    if (failure && abandoned_ != ticket) {
      // Every failure belongs to the poster that waits for it; the module thread goes on with its step.
      failure_ = std::exchange(failure, nullptr);
      failedTicket_ = ticket;
    }
    lock.unlock();
    condition_.notify_all();
    return failure;
  }

  /// A request was posted and not yet taken by the module thread (nor withdrawn).
  bool isPending() const { return pending_.load(); }

 private:
  bool threadEnded() const { return ended_ && ended_(); }
  /// Stores the argument and marks the request pending; under the slot's lock. Returns its ticket.
  uint64_t post(const T& argument) {
    argument_ = argument;
    pending_.store(true);
    if (wake_ != nullptr) wake_->raise();
    return ++posted_;
  }

  const std::string name_;
  std::function<bool()> ended_;
  threading::WakeSignal* const wake_;
  T argument_{};
  /// The pending request is always the last one posted.
  std::atomic<bool> pending_{false};
  /// Tickets of the posts, under the slot's lock: the last one posted, the last one whose handler ended,
  /// the last one whose poster stopped waiting while the module thread carried it out, and the one whose
  /// handler's failure waits for its poster in `failure_` (0: none).
  uint64_t posted_ = 0;
  uint64_t finished_ = 0;
  uint64_t abandoned_ = 0;
  uint64_t failedTicket_ = 0;
  std::exception_ptr failure_;
  std::condition_variable condition_;
  std::mutex mutex_;
};

}  // namespace vexal
