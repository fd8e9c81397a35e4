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

Runnable::Runnable(std::string name, exception::ExceptionCarrier& carrier, uint64_t joinTimeoutMs)
    : m_name(std::move(name)),
      m_carrier(carrier),
      m_joinTimeoutMs(joinTimeoutMs) {}

Runnable::~Runnable() {
  bool otherFailure = false;
  try {
    stopSteps();
  } catch (const JoinTimeoutException&) {
    VEXAL_LOG(debug) << displayName() << " failed to join its children.";
  } catch (...) {
    otherFailure = true;
  }
  if (!otherFailure) {
    VEXAL_LOG(trace) << displayName() << " exiting.";
  }
}

std::string Runnable::displayName() const { return m_name.empty() ? std::string("Runnable") : m_name; }

std::shared_ptr<detail::Runner> Runnable::runner() const {
  std::lock_guard lock(m_runnerMutex);
  return m_runner;
}

void Runnable::start() {
  if (m_stopping.load()) {
    return;
  }
  std::shared_ptr<detail::Runner> ownRunner;
  {
    std::lock_guard lock(m_runnerMutex);
    if (!m_runner) {
      // Throws bad_weak_ptr when no shared pointer owns this runnable.
      const std::shared_ptr<Runnable> self = shared_from_this();
      m_runner = std::make_shared<detail::Runner>(self, m_name, m_joinTimeoutMs, &m_carrier);
    }
    ownRunner = m_runner;
  }
  ownRunner->start();
  {
    std::unique_lock lock(m_childrenLock);
    for (const auto& [address, child] : m_children) {
      child->start();
    }
  }
  std::shared_ptr<Runnable> parent;
  {
    std::lock_guard lock(m_parentMutex);
    parent = m_parent.lock();
  }
  if (parent) {
    parent->registerRunner(ownRunner);
  }
}

void Runnable::registerRunner(const std::weak_ptr<detail::Runner>& runner) {
  std::shared_ptr<Runnable> parent;
  {
    std::lock_guard lock(m_parentMutex);
    parent = m_parent.lock();
  }
  {
    std::lock_guard lock(m_affirmMutex);
    m_affirmList.push_back(runner);
  }
  if (parent) {
    parent->registerRunner(runner);
  }
}

void Runnable::requestStop() {
  if (m_stopping.load()) {
    return;
  }
  std::unique_lock stopLock(m_stopMutex, std::try_to_lock);
  if (!stopLock.owns_lock()) {
    return;
  }
  m_stopping.exchange(true);
  for (const auto& [address, child] : childrenSnapshot()) {
    child->requestStop();
  }
  if (const auto ownRunner = runner()) {
    ownRunner->requestStop();
  }
  unlink();
}

void Runnable::stop() { stopSteps(); }

void Runnable::stopSteps() {
  std::lock_guard stopLock(m_stopMutex);
  m_stopping.exchange(true);
  StopOutcome outcome;
  outcome.guard([this] { stopChildren(); });
  if (const auto ownRunner = runner()) {
    outcome.guard([&ownRunner] { ownRunner->stopAndJoin(); });
  }
  outcome.guard([this] { affirmStops(); });
  unlink();
  m_stopping.exchange(false);
  outcome.throwIfFailed();
}

void Runnable::stopChildren() {
  StopOutcome outcome;
  for (const auto& entry : childrenSnapshot()) {
    const auto& child = entry.second;
    outcome.guard([&child] { child->stop(); });
  }
  outcome.throwIfFailed();
}

void Runnable::affirmStops() {
  std::vector<std::weak_ptr<detail::Runner>> runners;
  {
    std::lock_guard lock(m_affirmMutex);
    runners.swap(m_affirmList);
  }
  StopOutcome outcome;
  for (const auto& weakRunner : runners) {
    if (const auto descendant = weakRunner.lock()) {
      outcome.guard([&descendant] { descendant->joinThread(); });
    }
  }
  outcome.throwIfFailed();
}

void Runnable::unlink() {
  std::shared_ptr<Runnable> parent;
  {
    std::lock_guard lock(m_parentMutex);
    parent = m_parent.lock();
  }
  if (parent) {
    parent->removeChild(*this);
  }
  Children dropped;
  {
    std::unique_lock lock(m_childrenLock);
    dropped.swap(m_children);
  }
  // Children without other owners are destroyed here, outside the lock, because their destructors
  // wait for their threads.
}

void Runnable::removeChild(Runnable& child) {
  std::shared_ptr<Runnable> owned;
  {
    std::unique_lock lock(m_childrenLock);
    if (const auto found = m_children.find(&child); found != m_children.end()) {
      owned = std::move(found->second);
      m_children.erase(found);
    }
  }
  {
    std::lock_guard lock(child.m_parentMutex);
    child.m_parent.reset();
  }
}

Runnable::Children Runnable::childrenSnapshot() const {
  std::shared_lock lock(m_childrenLock);
  return m_children;
}

void Runnable::addChild(const std::shared_ptr<Runnable>& child) {
  if (!child || m_stopping.load()) {
    return;
  }
  std::unique_lock lock(m_childrenLock);
  setThisAsParentOf(*child);
  m_children.try_emplace(child.get(), child);
  const auto childRunner = child->runner();
  if (!childRunner || !childRunner->isRunning()) {
    child->start();
  }
}

void Runnable::setThisAsParentOf(Runnable& child) {
  const std::weak_ptr<Runnable> self = weak_from_this();
  if (self.expired()) {
    VEXAL_THROW(QVException("Attempt to add a child Runnable from parent's ctor"));
  }
  std::lock_guard lock(child.m_parentMutex);
  child.m_parent = self;
}

bool Runnable::isStopped() const {
  if (const auto ownRunner = runner()) {
    return ownRunner->isStopRequested();
  }
  return m_stopping.load();
}

bool Runnable::onOwnThread() const {
  const auto ownRunner = runner();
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
  if (vexal::platform::setCurrentThreadPriority(systemPriority)) {
    // An unprivileged process may not raise its priority; the thread runs on at the old one.
    VEXAL_LOG(debug) << "Failed to change priority of runnable " << m_name << ": " << QVException().what();
  }
}

void Runnable::translateRethrow(const boost::exception_ptr& exception) {
  try {
    boost::rethrow_exception(exception);
  } catch (const QVIOException& io) {
    VEXAL_THROW(QVDeviceException(io.what()) << boost::errinfo_nested_exception(boost::current_exception()));
  }
}

void Runnable::logData(std::ostream& stream) const {
  const std::ios_base::fmtflags flags = stream.flags();
  const auto ownRunner = runner();
  size_t childCount = 0;
  {
    std::shared_lock lock(m_childrenLock);
    childCount = m_children.size();
  }
  stream << std::boolalpha << "-- Runnable Log Data Start --------------------------"
         << "\nRunnable:       " << m_name << "\nChildren:       " << std::dec << childCount
         << "\nStatus:  Threw: " << (ownRunner && ownRunner->hasThrown()) << "\n       Stopped: " << isStopped()
         << "\n       Running: " << (ownRunner && ownRunner->isRunning())
         << "\n-- Runnable Log Data End   --------------------------";
  stream.flags(flags);
}

}  // namespace vexal::threading
