// The connected state of an `ApiSession`: where it connects and the client session that carries its node operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/threading/ExceptionCarrier.h"
#include "session/ClientSession.h"
#include "session/SessionModule.h"

namespace vexal {

/// A module of the session's registry with the carrier through which its threads hand over their
/// failures: a failure waits there for this module's next call, whatever the session does meanwhile
/// (a connect included), and no other module's call takes it. The module's threads own the carrier
/// as well: a thread that fails while the module goes, after the registry let go of it, still hands
/// its failure into a carrier that lives.
struct RegisteredModule {
  /// The carrier holds up to `capacity` failures and is open.
  explicit RegisteredModule(std::size_t capacity) : failures(std::make_shared<exception::ExceptionCarrier>(capacity)) {}

  const std::shared_ptr<exception::ExceptionCarrier> failures;
  std::shared_ptr<SessionModule> module;
};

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
  /// The modules created through the session by handle, in ascending order, each with the carrier of
  /// its failures. Declared after the client session, so that it is released first.
  std::map<uint64_t, std::shared_ptr<RegisteredModule>> modules;
  /// Empty until `connectDevice` succeeds, then the serial last given to it.
  std::string lastDevice;
  /// The client session's connection has passed the whole opening (the data server's revision
  /// accepted, the opening usage event reported); false again whenever a connection is opened anew.
  bool openingDone = false;
};

}  // namespace vexal
