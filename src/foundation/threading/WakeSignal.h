// A signal on which a thread with nothing to do rests until another thread has work for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vexal::threading {

/// How long a thread that waits for work rests at most before it looks on its own: nothing should
/// depend on it (whoever leaves work raises the signal), it only bounds the harm of a missed raise.
/// Each look costs a wake-up, which after a long rest takes about a millisecond of processor time on
/// a busy machine (cold caches): a look every second would cost an idle module with two or three
/// threads more than that per second. It stays below the time a stopping thread is waited for
/// (`kDefaultJoinTimeoutMs`), so that even a stop whose raise were missed is joined.
inline constexpr std::chrono::seconds kIdleRestLimit{5};

/// Lets a worker thread rest until another thread leaves it work, instead of waking on a timer to look
/// for it: a thread woken that way costs processor time even when it finds nothing. Whoever leaves work
/// (or asks the worker to stop) raises the signal after it; a rest takes the raise. A raise that comes
/// while the worker is busy is kept, so the worker's next rest returns at once and the worker looks
/// again: no raise is lost, whenever it comes, at the price of at most one look that finds nothing.
class WakeSignal {
 public:
  /// Any thread: wakes the resting worker, or lets its next rest return at once.
  void raise();
  /// The worker: waits at most `limit` for a raise and takes it; true when there was one.
  bool rest(std::chrono::nanoseconds limit);
  /// The worker: waits for a raise however long it takes, and takes it. Only for a worker that nothing
  /// reaches but through the signal: every piece of work left for it and every stop raise it.
  void restUntilRaised();

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool raised_ = false;
};

}  // namespace vexal::threading
