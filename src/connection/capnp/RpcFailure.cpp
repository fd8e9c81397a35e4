#include "connection/capnp/RpcFailure.h"

#include <string_view>

#include <kj/exception.h>

#include "connection/ConnectionFailure.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"

namespace vexal {

namespace {

// The RPC system's mark of an exception that the other side raised and sent.
constexpr std::string_view remotePrefix = "remote exception: ";

}  // namespace

void throwRpcFailure(const kj::Exception& failure, RpcStream stream, const std::string& host, uint16_t port) {
  const std::string_view description(failure.getDescription().cStr(), failure.getDescription().size());
  if (description.substr(0, remotePrefix.size()) == remotePrefix) {
    // As the reasons the server gives in a result.
    VEXAL_THROW(QVException(std::string(description.substr(remotePrefix.size()))));
  }
  switch (stream) {
  case RpcStream::neverConnected:
    VEXAL_LOG(debug) << "No connection to the data server: " << description;
    VEXAL_THROW(QVAPIException(connectFailureText(host, port)));
  case RpcStream::peerGone:
    VEXAL_LOG(debug) << "The data server's connection ended: " << description;
    VEXAL_THROW(QVIOConnectionResetException(closedConnectionText()));
  case RpcStream::open: break;
  }
  VEXAL_LOG(debug) << "The RPC system refused the data server's messages: " << description;
  reportCorruptedData();
}

}  // namespace vexal
