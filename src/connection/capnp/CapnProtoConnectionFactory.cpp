/*
 * Each call makes a fresh, unconnected connection that the caller owns, through one stateless
 * factory built on first use.
 */
#include "connection/capnp/CapnProtoConnectionFactory.h"

#include "connection/capnp/CapnProtoConnection.h"

namespace vexal {

std::unique_ptr<ClientConnection> CapnProtoConnectionFactory::create() const {
  return std::make_unique<CapnProtoConnection>();
}

const ClientConnectionFactory& capnProtoConnectionFactory() {
  static const CapnProtoConnectionFactory factory;
  return factory;
}

}  // namespace vexal
