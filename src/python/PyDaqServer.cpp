// The Python session's construction, shared ownership, destruction and debug-log start.
#include "python/PyDaqServer.h"

#include <pybind11/pybind11.h>

#include "connection/capnp/CapnProtoConnectionFactory.h"
#include "foundation/logging/LogStartup.h"
#include "foundation/utilities/FilesystemUtil.h"
#include "python/InterpreterLock.h"
#include "session/ProcessEnd.h"

namespace vexal::python {

namespace {

constexpr const char* kLogTag = "qvPython";

/// A Python caller waits for its turn without the interpreter lock: the thread inside the session may
/// be a poll, which takes that lock for the interpreter's signal handlers while it waits for data, and
/// neither thread would ever go on.
void waitWithoutInterpreterLock(const std::function<void()>& wait) { runWithoutInterpreterLock(wait); }

/// Set while the Python object lets go of its share of the session.
thread_local bool releasingTheObject = false;

/// Ends the session where its last share goes: ending waits for the modules' threads, which may be stuck
/// on a stalled connection, and the other Python threads run meanwhile. The Python object's deallocation
/// ends it on its own thread; a module call that outlived the object hands the end to a thread of its
/// own, since the call must return within its bound.
void endWithoutInterpreterLock(PyDaqServer* session) {
  if (!releasingTheObject) return process_end::endElsewhere([session] { delete session; });
  runWithoutInterpreterLock([session] { delete session; });
}

/// The Python object's share: its end marks the session gone, whoever else still holds it.
struct PythonObjectShare {
  explicit PythonObjectShare(std::shared_ptr<PyDaqServer> s) : session(std::move(s)) {}
  ~PythonObjectShare() {
    session->aliveMarker()->alive.store(false);
    releasingTheObject = true;
    session.reset();
    releasingTheObject = false;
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
