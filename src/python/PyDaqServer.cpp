// The Python session's construction, destruction and debug-log start.
#include "python/PyDaqServer.h"

#include "connection/capnp/CapnProtoConnectionFactory.h"
#include "foundation/logging/LogStartup.h"
#include "foundation/utilities/FilesystemUtil.h"

namespace vexal::python {

namespace {
constexpr const char* kLogTag = "qvPython";
}  // namespace

PyDaqServer::PyDaqServer(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel, bool capnp) {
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
