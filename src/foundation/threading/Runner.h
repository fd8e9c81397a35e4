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
  void requestStop() { m_stopRequested.exchange(true); }

  bool hasThrown() const { return m_threw.load(); }
  bool isRunning() const { return m_running.load(); }
  bool isStopRequested() const { return m_stopRequested.load(); }
  /// Kernel id of the current thread; 0 before the first start.
  uint32_t threadId() const { return m_threadId.load(); }

  /// "runner <name> with thread id <hex>", or "thread id <hex>" without a name.
  std::string describeThread() const;

 private:
  void loop();
  void runOwner(const std::shared_ptr<Runnable>& owner);

  const std::weak_ptr<Runnable> m_owner;
  const std::string m_name;
  const uint64_t m_joinTimeoutMs;
  exception::ExceptionCarrier* const m_carrier;
  boost::thread m_thread;
  std::atomic<bool> m_threadCreated{false};
  // Kernel id of the current thread, published by the thread itself before `start` returns.
  std::atomic<uint32_t> m_threadId{0};
  std::mutex m_startMutex;
  std::mutex m_joinMutex;
  // Held by the loop for its whole run, so that the loops of two starts never overlap.
  std::mutex m_loopMutex;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_threw{false};
  std::atomic<bool> m_stopRequested{false};
};

}  // namespace detail
}  // namespace threading
}  // namespace vexal
