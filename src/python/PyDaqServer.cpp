// The Python session's construction, destruction and debug-log start.
#include "python/PyDaqServer.h"

#include <pybind11/pybind11.h>

#include "connection/capnp/CapnProtoConnectionFactory.h"
#include "foundation/logging/LogStartup.h"
#include "foundation/utilities/FilesystemUtil.h"

namespace vexal::python {

namespace {

constexpr const char* kLogTag = "qvPython";

/// A Python caller waits for its turn without the interpreter lock: the thread inside the session may
/// be a poll, which takes that lock for the interpreter's signal handlers while it waits for data, and
/// neither thread would ever go on.
void waitWithoutInterpreterLock(const std::function<void()>& wait) {
  if (PyGILState_Check() == 0) return wait();
  const pybind11::gil_scoped_release unlocked;
  wait();
}

}  // namespace

PyDaqServer::PyDaqServer(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel, bool capnp) {
  setTurnWait(waitWithoutInterpreterLock);
  // Both entries open with an empty client name; modules take the process-wide one.
  openSession(host, port, capnp ? capnProtoConnectionFactory() : binmsgConnectionFactory(), apiLevel, "");
  initUtf8PathLocale();
}

PyDaqServer::~PyDaqServer() {
  alive_->alive = false;
  alive_.reset();
}

void PyDaqServer::ensureLogging() {
  if (!loggingStarted_) loggingStarted_ = logging::startLogging(kLogTag);
}

}  // namespace vexal::python
