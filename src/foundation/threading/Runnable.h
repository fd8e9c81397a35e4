// Base class of every object that works on a thread of its own, with its stop protocol and children.
#pragma once

#include <boost/exception_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

namespace vexal {
namespace exception {
class ExceptionCarrier;
}

namespace threading {
namespace detail {
class Runner;
}

/// How long an owner waits for a thread of the library to end before giving up.
inline constexpr uint64_t kDefaultJoinTimeoutMs = 10'000;

/// Work done on a thread of its own: a `Runner` calls `run` back to back until asked to stop.
/// Runnables form trees; children start with their parent and are stopped before it, and every wait
/// for a thread is limited by the join time-out. Exceptions escaping `run` go to the carrier, never
/// across threads. Must be owned by a shared pointer before `start` or `addChild`.
class Runnable : public std::enable_shared_from_this<Runnable> {
 public:
  enum class Priority { Lowest = 0, Normal = 1, TimeCritical = 2 };

  /// A carrier owned by a shared pointer is owned by the runnable as well, so that its thread can hand a
  /// failure over however late it ends; any other carrier must outlive the runnable. `joinTimeoutMs`
  /// bounds every wait for a thread.
  Runnable(std::string name, exception::ExceptionCarrier& carrier, uint64_t joinTimeoutMs);
  virtual ~Runnable();

  Runnable(const Runnable&) = delete;
  Runnable& operator=(const Runnable&) = delete;

  /// Starts the thread, then the children. Ignored while a stop is pending.
  void start();

  /// Asks this runnable and its subtree to stop without waiting. Overrides must call this.
  virtual void requestStop();

  /// Called by the runner on this runnable's own thread after `run` or a hook of the thread failed: the
  /// base asks the subtree to stop (`requestStop`). A runnable whose thread ends on its own after a
  /// failure, apart from any stop a caller asks for, says so here.
  virtual void onThreadFailed() { requestStop(); }

  /// Stops the subtree and waits for its threads; throws `JoinTimeoutException` with the text of the
  /// last wait that ran out, after finishing every step.
  virtual void stop();

  /// Adopts and starts a child (unless it already runs). Ignored while a stop is pending.
  void addChild(const std::shared_ptr<Runnable>& child);

  bool isStopped() const;

  /// True when called on the thread that runs this runnable's `run`.
  bool onOwnThread() const;

  /// Sets the priority of the calling thread; meant for `onThreadStart`. Failures are only logged.
  void setPriorityOfCurrentThread(Priority priority);

  /// Rethrows the exception, turning an I/O exception into a device exception that nests it.
  virtual void translateRethrow(const boost::exception_ptr& exception);

  /// Writes the status block of the runnable.
  virtual void logData(std::ostream& stream) const;

  const std::string& name() const { return name_; }

  /// The name, or "Runnable" when it is empty.
  std::string displayName() const;

 protected:
  virtual void onThreadStart() {}
  virtual void run() = 0;
  virtual void onThreadExit() {}

  /// Ends this runnable's own thread after the current `run` and leaves everything else as it is: the
  /// children run on and no stop stands, so that `start` runs the runnable again once the thread has
  /// ended (`awaitOwnThreadEnd`). For a runnable whose thread ends itself after a failure.
  void endOwnThread();
  /// Waits, within the join time-out, until the own thread has ended; returns at once on that thread
  /// and when there is none.
  void awaitOwnThreadEnd();
  /// Whether the carrier holds a failure that the owner's next call will name.
  bool failureCarried() const;

 private:
  friend class detail::Runner;
  using Children = std::map<const Runnable*, std::shared_ptr<Runnable>>;

  // Runners whose join has run out during one stop: they are not waited for again in that stop.
  using RanOut = std::set<const detail::Runner*>;

  void stopSteps();
  void stopChildren(RanOut& ranOut);
  void affirmStops(const RanOut& ranOut);
  void setThisAsParentOf(Runnable& child);
  void unlink();
  void removeChild(Runnable& child);
  Children childrenSnapshot() const;
  void registerRunner(const std::weak_ptr<detail::Runner>& runner);
  std::shared_ptr<detail::Runner> runner() const;

  const std::string name_;
  exception::ExceptionCarrier& carrier_;
  // The carrier's owner while the carrier has shared owners: the thread holds this runnable while it runs.
  const std::shared_ptr<exception::ExceptionCarrier> carrierOwner_;
  const uint64_t joinTimeoutMs_;
  std::shared_ptr<detail::Runner> runner_;
  mutable std::mutex runnerMutex_;
  Children children_;
  mutable std::shared_mutex childrenLock_;
  mutable std::mutex parentMutex_;
  std::weak_ptr<Runnable> parent_;
  // Runners of every descendant started below this runnable, so that a stop also waits for threads
  // of descendants that already left the tree.
  std::vector<std::weak_ptr<detail::Runner>> affirmList_;
  std::mutex affirmMutex_;
  std::atomic<bool> stopping_{false};
  std::mutex stopMutex_;
};

}  // namespace threading
}  // namespace vexal
