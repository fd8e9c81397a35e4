// qvDAQServer construction and the deprecation warnings of the Python entry.
#include "python/DaqServerMethods.h"
#include "python/InterpreterLock.h"
#include "python/PyValues.h"

namespace vexal::python {

namespace {

constexpr const char* kNoApiLevelWarning =
    "Warning: Initializing a qvDAQServer without specifying the api level is not recommended. Use "
    "qvDAQServer(host, port, api_level) instead. To find more about API levels please refer to the "
    "section \"API levels\" of the Quorvel programming manual.";

}  // namespace

std::shared_ptr<PyDaqServer> makeDaqServer(const std::string& host, uint16_t port) {
  warnDeprecated(kNoApiLevelWarning);
  return withoutInterpreterLock([&] { return PyDaqServer::open(host, port, QV_API_VERSION_6, false); });
}

std::shared_ptr<PyDaqServer> makeDaqServer(const std::string& host, uint16_t port, uint32_t apiLevel,
                                           const py::kwargs& kwargs) {
  bool capnp = false;
  // Other keywords are ignored; a value without a truth value keeps the binary message protocol.
  if (kwargs.contains("capnp")) capnp = pyToBool(kwargs["capnp"]).value_or(false);
  return withoutInterpreterLock(
      [&] { return PyDaqServer::open(host, port, static_cast<QVAPIVersion_enum>(apiLevel), capnp); });
}

}  // namespace vexal::python
