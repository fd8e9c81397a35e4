// Waits without the Python interpreter lock, and their end before the interpreter ends.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

namespace vexal::python {

namespace py = pybind11;

/// Releases the interpreter lock while it lives, for a wait on the server or on another thread, and
/// takes it back at its end, also when the wait ends by an exception. Once the interpreter has begun to
/// end (`endWaitsAtInterpreterExit`) it keeps the lock: a thread that takes the lock back after the
/// interpreter's end began is ended by the interpreter in the middle of the library's code, which
/// aborts the whole process.
class ReleasedInterpreterLock {
 public:
  ReleasedInterpreterLock();
  ~ReleasedInterpreterLock();
  ReleasedInterpreterLock(const ReleasedInterpreterLock&) = delete;
  ReleasedInterpreterLock& operator=(const ReleasedInterpreterLock&) = delete;

 private:
  std::optional<py::gil_scoped_release> released_;
};

/// The work's result, with the interpreter lock released while it runs (see `ReleasedInterpreterLock`): for
/// a call that waits for the server, whose arguments were converted and whose result is converted with the
/// lock held.
template <class Work>
auto withoutInterpreterLock(Work&& work) {
  const ReleasedInterpreterLock released;
  return work();
}

/// Whether the interpreter has begun to end: a wait of the library then ends at its next check.
bool interpreterEnding();

/// Registers with the interpreter's exit hooks (module `atexit`) the end of the library at the end of
/// the interpreter: it ends every session (stopping the modules with the saves asked for, closing the
/// connections) and waits, without the lock, until every thread that waits without the lock has taken it
/// back. The hooks run while the interpreter still works, before it ends the threads left running.
void endWaitsAtInterpreterExit();

}  // namespace vexal::python
