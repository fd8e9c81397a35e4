// Start, stop protocol and children of runnables.
#include "foundation/threading/Runnable.h"

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/platform/Platform.h"
#include "foundation/threading/ExceptionCarrier.h"
#include "foundation/threading/Runner.h"

#include <boost/exception/errinfo_nested_exception.hpp>

#include <ostream>

namespace vexal::threading {

namespace {

/// Runs the steps of a stop; a join time-out is remembered and the next steps still run.
struct StopOutcome {
  bool failed = false;
  std::string text;

  // Catches join time-outs only; any other exception leaves at once and skips the remaining steps.
  // A later time-out overwrites the text of an earlier one.
  template <class Step>
  void guard(Step&& step) {
    try {
      step();
    } catch (const JoinTimeoutException& e) {
      failed = true;
      text = e.what();
    }
  }

  void throwIfFailed() const {
    if (failed) {
      VEXAL_THROW(JoinTimeoutException(text));
    }
  }
};

}  // namespace

// For a carrier without a shared owner the lock gives null, and the runnable then keeps only the
// reference.
Runnable::Runnable(std::string name, exception::ExceptionCarrier& carrier, uint64_t joinTimeoutMs)
    : name_(std::move(name)),
      carrier_(carrier),
      carrierOwner_(carrier.weak_from_this().lock()),
      joinTimeoutMs_(joinTimeoutMs) {}

Runnable::~Runnable() {
  bool otherFailure = false;
  try {
    // Calls stopSteps rather than the virtual stop, because the derived part of the object is
    // already gone here.
    stopSteps();
  } catch (const JoinTimeoutException& e) {
    // The thread that did not end is left running: say which one.
    VEXAL_LOG(error) << displayName() << " failed to join its children. " << e.what();
  } catch (...) {
    // Swallowed, since an exception leaving a destructor would end the process.
    otherFailure = true;
  }
  if (!otherFailure) {
    VEXAL_LOG(trace) << displayName() << " exiting.";
  }
}

std::string Runnable::displayName() const { return name_.empty() ? std::string("Runnable") : name_; }

// Hands out a copy, so callers use the runner without holding runnerMutex_ and it cannot vanish
// under them.
std::shared_ptr<detail::Runner> Runnable::runner() const {
  std::lock_guard lock(runnerMutex_);
  return runner_;
}

void Runnable::start() {
  // After a bare requestStop the flag stays set, so start does nothing until a full stop has
  // cleared it.
  if (stopping_.load()) {
    return;
  }
  std::shared_ptr<detail::Runner> ownRunner;
  {
    std::lock_guard lock(runnerMutex_);
    // The runner is made once and reused by later starts, which give it a new thread.
    if (!runner_) {
      // Throws bad_weak_ptr when no shared pointer owns this runnable.
      const std::shared_ptr<Runnable> self = shared_from_this();
      runner_ = std::make_shared<detail::Runner>(self, name_, joinTimeoutMs_, &carrier_);
    }
    ownRunner = runner_;
  }
  ownRunner->start();
  {
    // The lock is held while the children start; each reports its runner back through
    // registerRunner, which must therefore never take childrenLock_.
    std::unique_lock lock(childrenLock_);
    for (const auto& [address, child] : children_) {
      child->start();
    }
  }
  std::shared_ptr<Runnable> parent;
  {
    std::lock_guard lock(parentMutex_);
    parent = parent_.lock();
  }
  if (parent) {
    parent->registerRunner(ownRunner);
  }
}

// Passes the runner up to the root: when a grandchild starts, its runner enters the list of its
// parent and then that of its grandparent. Each parentMutex_ is released before the next level is
// called.
void Runnable::registerRunner(const std::weak_ptr<detail::Runner>& runner) {
  std::shared_ptr<Runnable> parent;
  {
    std::lock_guard lock(parentMutex_);
    parent = parent_.lock();
  }
  {
    std::lock_guard lock(affirmMutex_);
    affirmList_.push_back(runner);
  }
  if (parent) {
    parent->registerRunner(runner);
  }
}

void Runnable::requestStop() {
  if (stopping_.load()) {
    return;
  }
  // A stop in progress holds stopMutex_ and may be joining the calling thread. Waiting here would
  // hold that join up until it times out, so the request is left to the running stop.
  std::unique_lock stopLock(stopMutex_, std::try_to_lock);
  if (!stopLock.owns_lock()) {
    return;
  }
  // Set before the children are visited, so that start and addChild are refused from here on.
  stopping_.exchange(true);
  for (const auto& [address, child] : childrenSnapshot()) {
    child->requestStop();
  }
  if (const auto ownRunner = runner()) {
    ownRunner->requestStop();
  }
  // Leaving the tree loses no thread: the ancestors still list its runner in affirmList_ and join
  // it in their next stop.
  unlink();
}

void Runnable::stop() { stopSteps(); }

void Runnable::endOwnThread() {
  if (const auto ownRunner = runner()) ownRunner->requestStop();
}

// Looks at the whole carrier, so a failure pushed by another runnable that shares it counts too.
bool Runnable::failureCarried() const { return carrier_.holdsAny(); }

void Runnable::awaitOwnThreadEnd() {
  if (const auto ownRunner = runner()) ownRunner->joinThread();
}

// Stops children first, then the own thread, then descendants that left the tree. A second caller
// waits on stopMutex_ until the first is through.
void Runnable::stopSteps() {
  std::lock_guard stopLock(stopMutex_);
  stopping_.exchange(true);
  StopOutcome outcome;
  RanOut ranOut;
  outcome.guard([&] { stopChildren(ranOut); });
  if (const auto ownRunner = runner()) {
    // When the stop comes from the own thread, this only sets the request; the join returns at
    // once.
    outcome.guard([&ownRunner] { ownRunner->stopAndJoin(); });
  }
  outcome.guard([&] { affirmStops(ranOut); });
  unlink();
  // Cleared even after a join time-out, so that the runnable can be started again.
  stopping_.exchange(false);
  // Comes last, so a time-out is reported only after every step has run.
  outcome.throwIfFailed();
}

void Runnable::stopChildren(RanOut& ranOut) {
  StopOutcome outcome;
  // Walks a copy, because each child's stop ends in unlink, which erases the child from children_.
  for (const auto& entry : childrenSnapshot()) {
    const auto& child = entry.second;
    outcome.guard([&child, &ranOut] {
      try {
        child->stop();
      } catch (const JoinTimeoutException&) {
        // Noted so that affirmStops does not spend a second time-out on this runner; the rethrow
        // lets guard record the failure and go on to the next child.
        if (const auto childRunner = child->runner()) ranOut.insert(childRunner.get());
        throw;
      }
    });
  }
  outcome.throwIfFailed();
}

void Runnable::affirmStops(const RanOut& ranOut) {
  std::vector<std::weak_ptr<detail::Runner>> runners;
  {
    std::lock_guard lock(affirmMutex_);
    // Takes the list out under the lock and joins without it, so that registerRunner is not
    // blocked during long waits. The next start finds an empty list.
    runners.swap(affirmList_);
  }
  // A runner can be listed more than once (every start registers it again), and a stuck thread would cost
  // the whole join time-out for every entry: each one is joined once, and not at all when its join ran
  // out in this stop already.
  std::set<const detail::Runner*> joined(ranOut.begin(), ranOut.end());
  StopOutcome outcome;
  for (const auto& weakRunner : runners) {
    const auto descendant = weakRunner.lock();
    // With the list A, A, B and B in ranOut, A is joined once and B not at all. An expired entry
    // is skipped, as its runner's destructor has already dealt with the thread.
    if (!descendant || !joined.insert(descendant.get()).second) continue;
    outcome.guard([&descendant] { descendant->joinThread(); });
  }
  outcome.throwIfFailed();
}

void Runnable::unlink() {
  std::shared_ptr<Runnable> parent;
  {
    std::lock_guard lock(parentMutex_);
    // Copied out so that parentMutex_ is free again when removeChild locks it for this same
    // runnable; the mutex is not recursive.
    parent = parent_.lock();
  }
  if (parent) {
    parent->removeChild(*this);
  }
  Children dropped;
  {
    std::unique_lock lock(childrenLock_);
    dropped.swap(children_);
  }
  // Children without other owners are destroyed here, outside the lock, because their destructors
  // wait for their threads.
}

void Runnable::removeChild(Runnable& child) {
  // Declared before both locks so that it is released after them: it keeps the child, and the
  // mutex inside it, alive until parent_ is reset.
  std::shared_ptr<Runnable> owned;
  {
    std::unique_lock lock(childrenLock_);
    if (const auto found = children_.find(&child); found != children_.end()) {
      owned = std::move(found->second);
      children_.erase(found);
    }
  }
  {
    std::lock_guard lock(child.parentMutex_);
    child.parent_.reset();
  }
}

Runnable::Children Runnable::childrenSnapshot() const {
  std::shared_lock lock(childrenLock_);
  return children_;
}

void Runnable::addChild(const std::shared_ptr<Runnable>& child) {
  if (!child || stopping_.load()) {
    return;
  }
  std::unique_lock lock(childrenLock_);
  // Must precede the start, which looks up the parent to register its runner. If it throws, the
  // child has not been adopted yet.
  setThisAsParentOf(*child);
  // Adding the same child again leaves the existing entry as it is.
  children_.try_emplace(child.get(), child);
  const auto childRunner = child->runner();
  if (!childRunner || !childRunner->isRunning()) {
    child->start();
  }
}

void Runnable::setThisAsParentOf(Runnable& child) {
  const std::weak_ptr<Runnable> self = weak_from_this();
  // No shared pointer owns the object while its constructor runs, so a child could not refer back
  // to it.
  if (self.expired()) {
    VEXAL_THROW(QVException("Attempt to add a child Runnable from parent's ctor"));
  }
  std::lock_guard lock(child.parentMutex_);
  child.parent_ = self;
}

bool Runnable::isStopped() const {
  if (const auto ownRunner = runner()) {
    // The runner's request outlasts a finished stop, until the next start clears it, whereas
    // stopping_ is reset when the stop ends.
    return ownRunner->isStopRequested();
  }
  return stopping_.load();
}

bool Runnable::onOwnThread() const {
  const auto ownRunner = runner();
  // The running check is needed because the runner keeps the id of an ended thread, and the system
  // may give that id to another.
  return ownRunner && ownRunner->isRunning() && ownRunner->threadId() == vexal::platform::currentThreadId();
}

void Runnable::setPriorityOfCurrentThread(Priority priority) {
  if (!runner()) {
    return;
  }
  vexal::platform::ThreadPriority systemPriority;
  switch (priority) {
  case Priority::Lowest: systemPriority = vexal::platform::ThreadPriority::lowest; break;
  case Priority::Normal: systemPriority = vexal::platform::ThreadPriority::normal; break;
  case Priority::TimeCritical: systemPriority = vexal::platform::ThreadPriority::timeCritical; break;
  default: return;
  }
  // A true result means that the change failed.
  if (vexal::platform::setCurrentThreadPriority(systemPriority)) {
    // An unprivileged process may not raise its priority; the thread runs on at the old one.
    VEXAL_LOG(debug) << "Failed to change priority of runnable " << name_ << ": " << QVException().what();
  }
}

void Runnable::translateRethrow(const boost::exception_ptr& exception) {
  try {
    boost::rethrow_exception(exception);
  } catch (const QVIOException& io) {
    // Only I/O exceptions are converted; others pass through unchanged to the runner's outer
    // handler, which puts them in the carrier.
    VEXAL_THROW(QVDeviceException(io.what()) << boost::errinfo_nested_exception(boost::current_exception()));
  }
}

void Runnable::logData(std::ostream& stream) const {
  // Saved because boolalpha and dec below would otherwise stay set on the caller's stream.
  const std::ios_base::fmtflags flags = stream.flags();
  const auto ownRunner = runner();
  size_t childCount = 0;
  {
    std::shared_lock lock(childrenLock_);
    childCount = children_.size();
  }
  stream << std::boolalpha << "-- Runnable Log Data Start --------------------------"
         << "\nRunnable:       " << name_ << "\nChildren:       " << std::dec << childCount
         << "\nStatus:  Threw: " << (ownRunner && ownRunner->hasThrown()) << "\n       Stopped: " << isStopped()
         << "\n       Running: " << (ownRunner && ownRunner->isRunning())
         << "\n-- Runnable Log Data End   --------------------------";
  stream.flags(flags);
}

}  // namespace vexal::threading
