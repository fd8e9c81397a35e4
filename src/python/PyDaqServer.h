// The object behind the Python class qvDAQServer: an API session with the Python side's own state.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "qvAPI.h"
#include "session/ApiSession.h"

namespace vexal::python {

/// True from the construction of a Python session until its Python object goes. Module objects made by
/// the session keep a reference, so that they can tell once their session is gone.
struct PyDaqServerAlive {
  std::atomic<bool> alive{true};
};

/// Runs the work with the interpreter lock released when the calling thread holds it: for waits on other
/// threads (a turn, a module's thread) that must let the Python threads run.
void runWithoutInterpreterLock(const std::function<void()>& work);

/// The Python session: an `ApiSession` opened by its constructor, the marker its module objects
/// copy, whether it started the debug log, and the `_debug` flag that adds debug information to the
/// results of its calls. A Python thread that finds the session busy waits for its turn without the
/// interpreter lock.
///
/// The session is shared: by its Python object, and by every call of its module objects for as long
/// as that call runs, so that no call outlives the session it uses. When the Python object goes, the
/// session is marked gone (module objects refuse later calls) and ends once the last running call has
/// let go of it; it ends without the interpreter lock, since ending waits for the modules' threads, and
/// on a thread of its own when a call let go last, so that the call returns within its bound.
class PyDaqServer : public ApiSession {
 public:
  /// The session for a new Python object: opened at once over the binary message connection, or over
  /// Cap'n Proto with `capnp`. The pointer is the Python object's share: when it goes, the session
  /// is marked gone.
  static std::shared_ptr<PyDaqServer> open(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel,
                                           bool capnp);
  /// Marks the session gone before the `ApiSession` part stops its modules and disconnects.
  ~PyDaqServer() override;

  const std::shared_ptr<PyDaqServerAlive>& aliveMarker() const { return alive_; }
  /// What module objects hold of the session: a share taken for each of their calls.
  std::weak_ptr<PyDaqServer> shared() const { return self_; }

  bool debug() const { return debug_; }
  void setDebug(bool debug) { debug_ = debug; }

  /// Starts the process-wide debug log under the tag "qvPython" unless this session did so already;
  /// a start that failed is tried again at the next call.
  void ensureLogging();

 private:
  PyDaqServer(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel, bool capnp);

  std::shared_ptr<PyDaqServerAlive> alive_ = std::make_shared<PyDaqServerAlive>();
  std::weak_ptr<PyDaqServer> self_;
  bool loggingStarted_ = false;
  bool debug_ = false;
};

}  // namespace vexal::python
