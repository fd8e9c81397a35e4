// The release of the interpreter lock around waits, and the end of the library at the end of the interpreter.
#include "python/InterpreterLock.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include <pthread.h>

#include "session/ProcessEnd.h"

namespace vexal::python {

namespace {

/// The threads that wait without the interpreter lock, and whether the interpreter has begun to end;
/// set only with the lock held, so that a thread either released the lock before the end began and is
/// counted, or sees the end and keeps the lock.
struct Waiters {
  std::mutex mutex;
  std::condition_variable none;
  std::size_t count = 0;
  std::atomic<bool> ending{false};
};

/// Never destroyed: daemon threads may still take the interpreter lock back as the process ends.
Waiters*& current() {
  static Waiters* all = [] {
    // A child made by `fork` has none of the threads its parent counted, and a copy of the mutex that
    // may be held: it starts with no waiters, or its end would wait for ever for threads it has not.
    ::pthread_atfork(nullptr, nullptr, [] { current() = new Waiters; });
    return new Waiters;
  }();
  return all;
}

Waiters& waiters() { return *current(); }

void endLibraryAtExit() {
  Waiters& w = waiters();
  w.ending.store(true);
  const py::gil_scoped_release released;
  process_end::endAllSessions();
  std::unique_lock lock(w.mutex);
  w.none.wait(lock, [&] { return w.count == 0; });
}

}  // namespace

ReleasedInterpreterLock::ReleasedInterpreterLock() {
  Waiters& w = waiters();
  if (w.ending.load()) return;
  {
    const std::lock_guard lock(w.mutex);
    ++w.count;
  }
  released_.emplace();
}

ReleasedInterpreterLock::~ReleasedInterpreterLock() {
  if (!released_) return;
  released_.reset();
  // Counted out only with the lock taken back: the end waits until no thread needs to take it.
  Waiters& w = waiters();
  const std::lock_guard lock(w.mutex);
  if (--w.count == 0) w.none.notify_all();
}

bool interpreterEnding() { return waiters().ending.load(); }

void endWaitsAtInterpreterExit() {
  py::module_::import("atexit").attr("register")(py::cpp_function(&endLibraryAtExit));
}

}  // namespace vexal::python
