// Client session over the binary message connection against the simulated data server.
#include <gtest/gtest.h>

#include "connection/SimServerFixture.h"
#include "foundation/Exceptions.h"
#include "session/ClientSession.h"

namespace vexal {
namespace {

class SessionOverSimServer : public test::SimServerFixture {
 protected:
  std::unique_ptr<ClientSession> makeSession(QVAPIVersion_enum level, uint16_t serverPort) {
    return std::make_unique<ClientSession>("127.0.0.1", serverPort, level);
  }
  static std::string connectError(ClientSession& session) {
    try {
      session.connect();
    } catch (const QVAPIException& e) {
      return e.what();
    }
    return "no exception";
  }
};

TEST_F(SessionOverSimServer, ConnectsAndReportsTheConnection) {
  auto session = makeSession(QV_API_VERSION_6, port);
  session->connect();
  EXPECT_EQ(session->getConnectionAPILevel(), QV_API_VERSION_6);
  EXPECT_TRUE(session->supportsUsageEvent());
  EXPECT_TRUE(session->supportsServerRevisionCheck());
  session->connect();
  EXPECT_EQ(events("handshake").size(), 1u);  // a second connect sends nothing
  session->disconnect();
  session->connect();
  EXPECT_EQ(events("handshake").size(), 2u);
}

TEST_F(SessionOverSimServer, LevelTheServerRefusesGivesTheLevelText) {
  setKnob("banner", "legacy");
  auto session = makeSession(QV_API_VERSION_6, port);
  EXPECT_EQ(connectError(*session),
            "Unsupported API level for specified server on host '127.0.0.1' and port " + std::to_string(port) +
                ". Make sure that the selected API level 6 is supported.");
}

TEST_F(SessionOverSimServer, UnreachableServerGivesTheConnectionText) {
  const uint16_t closedPort = port;
  stop();
  auto session = makeSession(QV_API_VERSION_6, closedPort);
  EXPECT_EQ(connectError(*session),
            "Could not connect to a Tessaline data server on host '127.0.0.1' and port " +
                std::to_string(closedPort) +
                ". Make sure that the server is running, host / port names are correct, API / DataServer versions "
                "match.");
}

}  // namespace
}  // namespace vexal
