// The thread of one runnable: starts it, runs the loop and joins it with a time-out.
#pragma once

#include <boost/thread/thread.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace vexal {
namespace exception {
class ExceptionCarrier;
}

namespace threading {
class Runnable;

namespace detail {

/// Owns the operating-system thread of a `Runnable` and calls its `run` until asked to stop. It holds
/// its runnable only weakly; the loop keeps it alive while it runs.
class Runner {
 public:
  Runner(std::weak_ptr<Runnable> owner, std::string name, uint64_t joinTimeoutMs, exception::ExceptionCarrier* carrier);
  ~Runner();

  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  /// Starts a new thread unless one is running; the previous thread object is detached.
  void start();

  /// Waits up to the join time-out for the thread to end; returns at once on the thread itself.
  void joinThread();

  void stopAndJoin();
  void requestStop() { stopRequested_.exchange(true); }

  bool hasThrown() const { return threw_.load(); }
  bool isRunning() const { return running_.load(); }
  bool isStopRequested() const { return stopRequested_.load(); }
  /// Kernel id of the current thread; 0 before the first start.
  uint32_t threadId() const { return threadId_.load(); }

  /// "runner <name> with thread id <hex>", or "thread id <hex>" without a name.
  std::string describeThread() const;

 private:
  void loop();
  void runOwner(const std::shared_ptr<Runnable>& owner);

  const std::weak_ptr<Runnable> owner_;
  const std::string name_;
  const uint64_t joinTimeoutMs_;
  exception::ExceptionCarrier* const carrier_;
  boost::thread thread_;
  std::atomic<bool> threadCreated_{false};
  // Kernel id of the current thread, published by the thread itself before `start` returns.
  std::atomic<uint32_t> threadId_{0};
  std::mutex startMutex_;
  std::mutex joinMutex_;
  // Held by the loop for its whole run, so that the loops of two starts never overlap.
  std::mutex loopMutex_;
  std::atomic<bool> running_{false};
  std::atomic<bool> threw_{false};
  std::atomic<bool> stopRequested_{false};
};

}  // namespace detail
}  // namespace threading
}  // namespace vexal
