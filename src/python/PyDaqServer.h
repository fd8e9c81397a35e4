// The object behind the Python class qvDAQServer: an API session with the Python side's own state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvAPI.h"
#include "session/ApiSession.h"

namespace vexal::python {

/// True from the construction of a Python session until its destruction. Module objects made by the
/// session keep a reference, so that they can tell once their session is gone.
struct PyDaqServerAlive {
  bool alive = true;
};

/// The Python session: an `ApiSession` opened by its constructor, the marker its module objects
/// copy, whether it started the debug log, and the `_debug` flag that adds debug information to the
/// results of its calls. A Python thread that finds the session busy waits for its turn without the
/// interpreter lock.
class PyDaqServer : public ApiSession {
 public:
  /// Opens the session at once over the binary message connection, or over Cap'n Proto with `capnp`.
  PyDaqServer(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel, bool capnp);
  /// Marks the session dead before the `ApiSession` part stops its modules and disconnects.
  ~PyDaqServer() override;

  const std::shared_ptr<PyDaqServerAlive>& aliveMarker() const { return alive_; }

  bool debug() const { return debug_; }
  void setDebug(bool debug) { debug_ = debug; }

  /// Starts the process-wide debug log under the tag "qvPython" unless this session did so already;
  /// a start that failed is tried again at the next call.
  void ensureLogging();

 private:
  std::shared_ptr<PyDaqServerAlive> alive_ = std::make_shared<PyDaqServerAlive>();
  bool loggingStarted_ = false;
  bool debug_ = false;
};

}  // namespace vexal::python
