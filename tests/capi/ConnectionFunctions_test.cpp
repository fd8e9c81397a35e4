// The C connect functions on a handle whose connection has ended: a data server that is not there fails
// the connect with the code and text of a first connect, and every connect that succeeds has opened a
// working connection with the whole opening (handshake, revision read, usage event), the handle's
// modules kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qvAPI.h"
#include "support/ScopedEnv.h"
#include "support/SimServerFixture.h"

// A namespace of its own: the test files of this folder are compiled as one unit.
namespace connection_functions_test {

constexpr const char* kRate = "/dev1234/demods/0/rate";
constexpr const char* kClosed = "Connection lost. The data server closed the connection.";

std::string lastError(QVConnection conn) {
  char text[1024] = {};
  qvAPIGetLastError(conn, text, sizeof text);
  return text;
}

class ConnectionFunctionsTest : public vexal::test::SimServerFixture {
 protected:
  void SetUp() override {
    std::string home = "/tmp/vexal_capi_connect_XXXXXX";
    ASSERT_NE(::mkdtemp(home.data()), nullptr);
    home_ = std::make_unique<vexal::test::ScopedEnv>("HOME", home.c_str());
  }
  void TearDown() override {
    SimServerFixture::TearDown();
    home_.reset();
  }

  /// The server with the arguments of every case, on the port given (0: a free one).
  void startServer(uint16_t port = 0) {
    start({"--devices", "dev1234", "--knob", "stream_interval_ms=0", "--port", std::to_string(port)});
  }

  int64_t logLength() { return control({{"cmd", "requests"}})["next"].to_number<int64_t>(); }

  /// What the server saw since the log index `since` of each opening: an accepted handshake, the read of
  /// its revision and the usage event, in the order they came.
  std::vector<std::string> openings(int64_t since) {
    std::vector<std::string> seen;
    const auto log = control({{"cmd", "requests"}, {"since", since}, {"kind", "all"}})["requests"].as_array();
    for (const auto& entry : log) {
      const auto& event = entry.as_object();
      const std::string kind(event.at("kind").as_string());
      const std::string path = event.contains("path") ? std::string(event.at("path").as_string()) : "";
      if (kind == "handshake" && event.at("accepted").as_bool()) {
        seen.push_back("handshake");
      } else if (kind == "request" && path == "/qv/about/revision") {
        seen.push_back(std::string(event.at("name").as_string()) + " revision");
      } else if (kind == "request" && event.contains("text") && path == "/QV/RAW/SYSTEM/USAGEEVENT") {
        seen.push_back(std::string(event.at("text").as_string()));
      }
    }
    return seen;
  }

  /// The server's id of the handle's own connection: the first one it accepted.
  int64_t handleSession() {
    return control({{"cmd", "requests"}, {"kind", "connect"}})["requests"]
        .as_array()
        .at(0)
        .as_object()
        .at("session")
        .to_number<int64_t>();
  }

 private:
  std::unique_ptr<vexal::test::ScopedEnv> home_;
};

TEST_F(ConnectionFunctionsTest, AConnectThatSucceedsHasOpenedAWorkingConnectionWithTheWholeOpening) {
  const struct {
    const char* name;
    std::function<void(QVConnection)> end;
    bool modulesStay;  // a disconnect ends them
  } endings[] = {
      {"server down",
       [&](QVConnection conn) {
         // The server ends by its control command; meanwhile a connect to its port fails as a first one
         // does, and a server started on the same port is connected again.
         const uint16_t port = port_;
         control({{"cmd", "shutdown"}});
         stop();
         QVConnection fresh = nullptr;
         ASSERT_EQ(qvAPIInit(&fresh), QV_SUCCESS);
         const QVResult_enum firstCode = qvAPIConnectEx(fresh, "127.0.0.1", port, QV_API_VERSION_6, nullptr);
         const std::string firstText = lastError(fresh);
         qvAPIDestroy(fresh);
         EXPECT_EQ(firstText,
                   "Could not connect to a Tessaline data server on host '127.0.0.1' and port " + std::to_string(port) +
                       ". Make sure that the server is running, host / port names are correct, API / DataServer "
                       "versions match.");
         EXPECT_EQ(qvAPIConnectEx(conn, "127.0.0.1", port, QV_API_VERSION_6, nullptr), firstCode);
         EXPECT_EQ(lastError(conn), firstText);
         double rate = 0;
         EXPECT_NE(qvAPIGetValueD(conn, kRate, &rate), QV_SUCCESS);
         EXPECT_EQ(lastError(conn), kClosed);
         startServer(port);
       },
       true},
      {"disconnected", [&](QVConnection conn) { EXPECT_EQ(qvAPIDisconnect(conn), QV_SUCCESS); }, false},
      {"lost",
       [&](QVConnection conn) {
         control({{"cmd", "inject"}, {"action", "close"}, {"session", handleSession()}});
         double rate = 0;
         EXPECT_NE(qvAPIGetValueD(conn, kRate, &rate), QV_SUCCESS);
         EXPECT_EQ(lastError(conn), kClosed);
       },
       true},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    startServer();
    QVConnection conn = nullptr;
    ASSERT_EQ(qvAPIInit(&conn), QV_SUCCESS);
    ASSERT_EQ(qvAPIConnectEx(conn, "127.0.0.1", port_, QV_API_VERSION_6, nullptr), QV_SUCCESS) << lastError(conn);
    uint64_t module = 0;
    ASSERT_EQ(qvAPIModCreate(conn, &module, "dataAcquisitionModule"), QV_SUCCESS) << lastError(conn);
    ASSERT_EQ(qvAPIModSetString(conn, module, "device", "dev1234"), QV_SUCCESS) << lastError(conn);
    ending.end(conn);

    int64_t since = logLength();
    EXPECT_EQ(qvAPIConnectEx(conn, "127.0.0.1", port_, QV_API_VERSION_6, nullptr), QV_SUCCESS) << lastError(conn);
    EXPECT_EQ(lastError(conn), "");
    EXPECT_EQ(openings(since), (std::vector<std::string>{"handshake", "get revision", "{\"apiLevel_6\":\"open\"}"}));
    EXPECT_EQ(qvAPISetValueD(conn, kRate, 1500.0), QV_SUCCESS) << lastError(conn);
    double rate = 0;
    EXPECT_EQ(qvAPIGetValueD(conn, kRate, &rate), QV_SUCCESS) << lastError(conn);
    EXPECT_EQ(rate, 1500.0);
    if (ending.modulesStay) {
      // The module is still there; a module whose own connection the server closed names that once.
      char device[32] = {};
      uint32_t length = 0;
      if (qvAPIModGetString(conn, module, "device", device, &length, sizeof device) != QV_SUCCESS) {
        EXPECT_EQ(lastError(conn),
                  "Connection lost. The data server closed the connection of the dataAcquisitionModule module.");
        EXPECT_EQ(qvAPIModGetString(conn, module, "device", device, &length, sizeof device), QV_SUCCESS)
            << lastError(conn);
      }
      EXPECT_STREQ(device, "dev1234");
    }
    // A connect on a connection that works sends nothing.
    since = logLength();
    EXPECT_EQ(qvAPIConnectEx(conn, "127.0.0.1", port_, QV_API_VERSION_6, nullptr), QV_SUCCESS) << lastError(conn);
    EXPECT_TRUE(control({{"cmd", "requests"}, {"since", since}, {"kind", "all"}})["requests"].as_array().empty());
    qvAPIDestroy(conn);
    stop();
  }
}

}  // namespace connection_functions_test
