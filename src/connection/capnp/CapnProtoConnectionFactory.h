// Factory of connections over the Cap'n Proto session protocol.
#pragma once

#include "connection/ClientConnection.h"

namespace vexal {

/// Makes unconnected `CapnProtoConnection`s for sessions that ask for the Cap'n Proto transport.
class CapnProtoConnectionFactory : public ClientConnectionFactory {
 public:
  std::unique_ptr<ClientConnection> create() const override;
};

/// The process-wide Cap'n Proto connection factory.
const ClientConnectionFactory& capnProtoConnectionFactory();

}  // namespace vexal
