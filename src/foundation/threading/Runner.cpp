// Thread start, loop, join with time-out and destruction of a runnable's thread.
#include "foundation/threading/Runner.h"

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/platform/Platform.h"
#include "foundation/threading/ExceptionCarrier.h"
#include "foundation/threading/Runnable.h"
#include "foundation/utilities/ExitGuard.h"

#include <boost/chrono.hpp>
#include <boost/exception/diagnostic_information.hpp>

#include <limits>
#include <sstream>

namespace vexal::threading::detail {

Runner::Runner(std::weak_ptr<Runnable> owner, std::string name, uint64_t joinTimeoutMs,
               exception::ExceptionCarrier* carrier)
    : owner_(std::move(owner)),
      name_(std::move(name)),
      joinTimeoutMs_(joinTimeoutMs),
      carrier_(carrier) {}

Runner::~Runner() {
  if (threadCreated_.load()) {
    stopRequested_.exchange(true);
    try {
      joinThread();
    } catch (const JoinTimeoutException& e) {
      VEXAL_LOG(error) << e.what();
    } catch (const boost::exception& e) {
      VEXAL_LOG(error) << "Dtor of " << describeThread() << " threw."
                       << "\n**********************************************"
                       << "\nError: " << boost::diagnostic_information(e)
                       << "\n**********************************************";
    } catch (...) {
      VEXAL_LOG(error) << "Dtor of " << describeThread() << " threw.";
    }
  }
  // A thread that did not end in time is left to finish on its own.
  if (thread_.joinable()) {
    thread_.detach();
  }
}

void Runner::start() {
  // Starts are serialised by their own mutex rather than by the loop mutex: a starter may hold its
  // parent's children lock, which the running loop of this runner may need when it unlinks itself.
  std::lock_guard startLock(startMutex_);
  bool wasRunning = false;
  // Set before the thread exists, so the new loop never sees a runner that claims not to run.
  if (!running_.compare_exchange_strong(wasRunning, true)) {
    return;
  }
  stopRequested_.exchange(false);
  threadId_.store(0);
  boost::thread thread;
  try {
    thread = boost::thread([this] { loop(); });
  } catch (...) {
    running_.exchange(false);
    throw;
  }
  // The new thread publishes its id first thing; afterwards the id is known to everyone who
  // describes this runner.
  threadId_.wait(0);
  {
    std::lock_guard joinLock(joinMutex_);
    if (thread_.joinable()) {
      thread_.detach();
    }
    thread_ = std::move(thread);
  }
  threadCreated_.exchange(true);
}

void Runner::loop() {
  // Named after its runnable (a module's thread after the module), so that tools and tests tell the
  // library's threads apart; named before the id is published, so that a started thread has its name.
  if (!name_.empty()) vexal::platform::nameCurrentThread(name_);
  threadId_.store(vexal::platform::currentThreadId());
  threadId_.notify_all();

  // Declared in this order so that the loop mutex is released and the running flag cleared before the
  // last reference to the runnable may go: dropping it can destroy the runnable and this runner.
  std::shared_ptr<Runnable> owner;
  ExitGuard clearRunning([this] { running_.exchange(false); });
  std::unique_lock loopLock(loopMutex_);
  owner = owner_.lock();
  if (!owner) {
    return;
  }
  runOwner(owner);
}

void Runner::runOwner(const std::shared_ptr<Runnable>& owner) {
  try {
    try {
      owner->onThreadStart();
      while (!stopRequested_.load()) {
        owner->run();
        // Nobody but this loop holds the runnable any more: its work has no one left to serve.
        if (owner.use_count() == 1) {
          stopRequested_.exchange(true);
        }
      }
      owner->onThreadExit();
    } catch (const QVException&) {
      owner->translateRethrow(boost::current_exception());
    }
  } catch (...) {
    threw_.exchange(true);
    const boost::exception_ptr exception = boost::current_exception();
    try {
      owner->onThreadFailed();
    } catch (...) {
      // Nothing may leave the thread function; the original exception is the one that matters.
    }
    try {
      carrier_->push(exception);
    } catch (...) {
      // A closed or full carrier refuses the exception; the thread must still end quietly.
    }
  }
}

void Runner::stopAndJoin() {
  if (threadCreated_.load()) {
    stopRequested_.exchange(true);
    joinThread();
  }
}

void Runner::joinThread() {
  if (!threadCreated_.load()) {
    return;
  }
  // A runnable may be stopped or destroyed on its own thread; that thread cannot wait for itself.
  if (vexal::platform::currentThreadId() == threadId_.load()) {
    return;
  }
  std::lock_guard joinLock(joinMutex_);
  if (!thread_.joinable()) {
    return;
  }
  constexpr uint64_t maxMs = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 1'000'000);
  const int64_t timeoutNs = static_cast<int64_t>(std::min(joinTimeoutMs_, maxMs) * 1'000'000);
  const auto deadline = boost::chrono::steady_clock::now() + boost::chrono::nanoseconds(timeoutNs);
  if (!thread_.try_join_until(deadline)) {
    VEXAL_THROW(JoinTimeoutException("Joining loop thread timed out for " + describeThread() + "."));
  }
}

std::string Runner::describeThread() const {
  std::string id = "{Not-any-thread}";
  if (threadCreated_.load()) {
    std::ostringstream hex;
    hex << std::hex << threadId_.load();
    id = hex.str();
  }
  return (name_.empty() ? std::string() : "runner " + name_ + " with ") + "thread id " + id;
}

}  // namespace vexal::threading::detail
