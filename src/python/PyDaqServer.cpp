// The Python session's construction, shared ownership, destruction and debug-log start.
#include "python/PyDaqServer.h"

#include <pybind11/pybind11.h>

#include "connection/capnp/CapnProtoConnectionFactory.h"
#include "foundation/logging/LogStartup.h"
#include "foundation/utilities/FilesystemUtil.h"
#include "python/InterpreterLock.h"

namespace vexal::python {

namespace {

constexpr const char* kLogTag = "qvPython";

/// A Python caller waits for its turn without the interpreter lock: the thread inside the session may
/// be a poll, which takes that lock for the interpreter's signal handlers while it waits for data, and
/// neither thread would ever go on.
void waitWithoutInterpreterLock(const std::function<void()>& wait) { runWithoutInterpreterLock(wait); }

/// Ends the session wherever its last share goes (the Python object's deallocation, or the end of a
/// module call that outlived it): ending waits for the modules' threads, which may be stuck on a
/// stalled connection, and the other Python threads run meanwhile.
void endWithoutInterpreterLock(PyDaqServer* session) {
  runWithoutInterpreterLock([session] { delete session; });
}

/// The Python object's share: its end marks the session gone, whoever else still holds it.
struct PythonObjectShare {
  explicit PythonObjectShare(std::shared_ptr<PyDaqServer> s) : session(std::move(s)) {}
  ~PythonObjectShare() {
    session->aliveMarker()->alive.store(false);
    session.reset();
  }
  PythonObjectShare(const PythonObjectShare&) = delete;
  PythonObjectShare& operator=(const PythonObjectShare&) = delete;

  std::shared_ptr<PyDaqServer> session;
};

}  // namespace

void runWithoutInterpreterLock(const std::function<void()>& work) {
  if (PyGILState_Check() == 0) return work();
  const ReleasedInterpreterLock unlocked;
  work();
}

PyDaqServer::PyDaqServer(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel, bool capnp) {
  setTurnWait(waitWithoutInterpreterLock);
  // Both entries open with an empty client name; modules take the process-wide one.
  openSession(host, port, capnp ? capnProtoConnectionFactory() : binmsgConnectionFactory(), apiLevel, "");
  initUtf8PathLocale();
}

std::shared_ptr<PyDaqServer> PyDaqServer::open(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel,
                                               bool capnp) {
  std::shared_ptr<PyDaqServer> session(new PyDaqServer(host, port, apiLevel, capnp), endWithoutInterpreterLock);
  session->self_ = session;
  // The Python object's pointer shares the life of its own share, not the session's.
  PyDaqServer* const address = session.get();
  return std::shared_ptr<PyDaqServer>(std::make_shared<PythonObjectShare>(std::move(session)), address);
}

PyDaqServer::~PyDaqServer() {
  alive_->alive.store(false);
  alive_.reset();
}

void PyDaqServer::ensureLogging() {
  if (!loggingStarted_) loggingStarted_ = logging::startLogging(kLogTag);
}

}  // namespace vexal::python
