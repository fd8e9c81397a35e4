// The connected state of an `ApiSession`: where it connects and the client session that carries its node operations.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "session/ClientSession.h"
#include "session/SessionModule.h"

namespace vexal {

/// What `ApiSession::openSession` makes: host, port and API levels with the `ClientSession` built
/// from them, the registry of modules created through the session, and the device last connected
/// through the session (named by usage events).
struct ApiSessionImpl {
  ApiSessionImpl(std::string hostName, uint16_t portNumber, const ClientConnectionFactory& factory,
                 QVAPIVersion_enum level, std::string client)
      : host(std::move(hostName)),
        port(portNumber),
        apiLevel(level),
        moduleApiLevel(level == QV_API_VERSION_0 ? QV_API_VERSION_1 : level),
        clientName(std::move(client)),
        clientSession(host, port, factory, level) {}

  std::string host;
  uint16_t port;
  QVAPIVersion_enum apiLevel;
  /// The level modules run at and the opening usage event names: apiLevel with 0 made 1.
  QVAPIVersion_enum moduleApiLevel;
  /// Handed to module factories.
  std::string clientName;
  ClientSession clientSession;
  /// The modules created through the session by handle (the module object's address), in ascending
  /// order. Declared after the client session, so that it is released first.
  std::map<uint64_t, std::shared_ptr<SessionModule>> modules;
  /// Empty until `connectDevice` succeeds, then the serial last given to it.
  std::string lastDevice;
};

}  // namespace vexal
