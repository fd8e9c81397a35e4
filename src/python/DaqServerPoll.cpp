// qvDAQServer methods that stream data: subscriptions and polls.
#include <cmath>

#include "foundation/Exceptions.h"
#include "nodes/qvNode.h"
#include "python/DaqServerMethods.h"
#include "python/InterpreterLock.h"
#include "python/NodeTreeToPython.h"
#include "python/PyValues.h"
#include "python/PythonVisitor.h"

namespace vexal::python {

namespace {

constexpr double kMaxRecordingTimeS = 36000.0;
constexpr uint32_t kMaxTimeoutMs = 100000;

/// One path (str or bytes) or a sequence of them; the paths before a non-text item are handled
/// before it raises. Each path is converted with the interpreter lock held and sent without it.
void forEachPath(ApiSession& session, const py::object& paths, void (ApiSession::*operation)(const std::string&)) {
  const auto apply = [&](const std::string& path) { withoutInterpreterLock([&] { (session.*operation)(path); }); };
  if (auto path = pyToString(paths)) return apply(*path);
  const Py_ssize_t n = PyObject_Size(paths.ptr());
  if (n < 0) throw py::error_already_set();
  for (Py_ssize_t i = 0; i < n; ++i) {
    auto path = pyToString(paths[py::int_(i)]);
    if (!path) VEXAL_THROW(QVException("Illegal type"));
    apply(*path);
  }
}

/// Runs while a poll waits with the interpreter lock released: takes the lock for the interpreter's
/// signal handlers, so that Ctrl-C ends the wait at once with the KeyboardInterrupt they raise.
void checkSignals() {
  // An interpreter that ends takes the threads that would take its lock now: the poll ends instead.
  if (interpreterEnding()) VEXAL_THROW(ApiConnectionException());
  py::gil_scoped_acquire locked;
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

}  // namespace

void subscribe(PyDaqServer& session, const py::object& paths) { forEachPath(session, paths, &ApiSession::subscribe); }

void unsubscribe(PyDaqServer& session, const py::object& paths) {
  forEachPath(session, paths, &ApiSession::unsubscribe);
}

py::dict pollEvent(PyDaqServer& session, uint32_t timeoutMs) {
  std::shared_ptr<qvNode> node;
  {
    releaseInterpreterLock unlocked;
    node = session.pollEvent(timeoutMs, checkSignals);
  }
  return pollEventToPython(*node, session.debug());
}

py::object poll(PyDaqServer& session, double recordingTimeS, uint32_t timeoutMs, uint32_t flags, bool flat) {
  if (!(recordingTimeS >= 0.0 && recordingTimeS <= kMaxRecordingTimeS)) VEXAL_THROW(QVException("Illegal duration"));
  if (timeoutMs > kMaxTimeoutMs) VEXAL_THROW(QVException("Illegal timeout value"));
  const bool debug = session.debug();
  CoreNodeTree tree;
  {
    releaseInterpreterLock unlocked;
    // Interrupted, the poll keeps what it collected for the next one.
    tree = session.poll(recordingTimeS, timeoutMs, flags, checkSignals);
  }
  return nodeTreeToPython(tree, flat, debug);
}

}  // namespace vexal::python
