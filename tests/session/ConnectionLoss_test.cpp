// A data server that breaks the connection under a session's poll, read or write: every later call of the
// session says what happened, in the same words whichever call met it, until a connect opens it anew.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "session/ClientSession.h"
#include "support/SimServerFixture.h"

namespace vexal {
namespace {

const std::string closedText = "Connection lost. The data server closed the connection.";
const std::string lostFramingText =
    "Corrupted data detected in the communication between an API session and the data server. Its messages could "
    "no longer be told apart, so the connection was closed: connect again to go on.";
const char* const rate = "/dev1234/demods/0/rate";
const char* const timeConstant = "/dev1234/demods/0/timeconstant";

class SessionConnectionLoss : public test::SimServerFixture {
 protected:
  void SetUp() override { start({"--devices", "dev1234", "--knob", "stream_interval_ms=0"}); }
};

TEST_F(SessionConnectionLoss, EveryCallAfterTheServerBrokeTheConnectionSaysWhatHappened) {
  struct Fault {
    const char* name;
    boost::json::object inject;
    std::string text;
  };
  const Fault faults[] = {
      {"the server closes", {{"cmd", "inject"}, {"action", "close"}}, closedText},
      {"the server resets", {{"cmd", "inject"}, {"action", "reset"}}, closedText},
      {"the server sends random bytes",
       {{"cmd", "inject"}, {"action", "random"}, {"bytes", 4096}, {"seed", 0}},
       lostFramingText},
  };
  // Large enough that the upload is still sending when the server has gone: the send fails, not a receive.
  const std::vector<uint16_t> wave(8'000'000, 7);
  struct Call {
    const char* name;
    std::function<void(ClientSession&)> call;
  };
  const Call calls[] = {
      {"poll", [](ClientSession& s) { s.poll(0.05, 100, 0); }},
      {"getDouble", [](ClientSession& s) { s.getDouble(NodePath(rate)); }},
      {"setDouble", [](ClientSession& s) { s.setDouble(NodePath(rate), 200.0); }},
      {"syncSetDouble", [](ClientSession& s) { s.syncSetDouble(NodePath(rate), 200.0); }},
      {"setVector",
       [&wave](ClientSession& s) {
         s.setVector(NodePath("/dev1234/awgs/0/waveform/waves/0"), wave.data(), QV_VECTOR_ELEMENT_TYPE_UINT16,
                     wave.size());
       }},
  };
  for (const Fault& fault : faults) {
    for (const Call& call : calls) {
      SCOPED_TRACE(std::string(fault.name) + ", " + call.name);
      ClientSession session("127.0.0.1", port_, QV_API_VERSION_6);
      session.connect();
      session.subscribe(NodePath("/dev1234/demods/0/sample"));
      ASSERT_GT(session.getDouble(NodePath(rate)), 0.0);
      control(fault.inject);
      for (int attempt = 0; attempt < 2; ++attempt) {
        try {
          call.call(session);
          ADD_FAILURE() << "the call succeeded";
        } catch (const QVException& e) {
          EXPECT_EQ(e.what(), fault.text) << attempt;
          // A lost connection stays the transport's kind of failure; corrupted data is the plain kind.
          EXPECT_EQ(dynamic_cast<const QVIOConnectionResetException*>(&e) != nullptr, fault.text == closedText);
          EXPECT_EQ(dynamic_cast<const QVIOInternalException*>(&e), nullptr);
        }
      }
      // A connect opens the lost connection anew. The check writes a node the failed call did not: the
      // server may still apply that call's write, which came on the old connection, after this one's.
      session.connect();
      session.setDouble(NodePath(timeConstant), 0.25);
      EXPECT_EQ(session.getDouble(NodePath(timeConstant)), 0.25);
    }
  }
}

TEST_F(SessionConnectionLoss, ConnectLeavesAWorkingConnectionAlone) {
  ClientSession session("127.0.0.1", port_, QV_API_VERSION_6);
  session.connect();
  session.subscribe(NodePath("/dev1234/demods/0/sample"));
  session.connect();
  const auto answer = control({{"cmd", "sessions"}});
  const auto& sessions = answer.at("sessions").as_array();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].at("streams").as_array().size(), 1u);
}

// The words are the user's; the log keeps what the transport saw, with its error number.
TEST_F(SessionConnectionLoss, TheLostConnectionKeepsTheTransportsErrorForTheLog) {
  ClientSession session("127.0.0.1", port_, QV_API_VERSION_6);
  session.connect();
  control({{"cmd", "inject"}, {"action", "close"}});
  try {
    session.getDouble(NodePath(rate));
    FAIL() << "the read succeeded";
  } catch (const QVIOConnectionResetException& e) {
    EXPECT_EQ(e.what(), closedText);
    EXPECT_NE(e.describe().find("Connection lost. Remote error boost::system::errc::no_such_file_or_directory during "
                                "waitAsync() of Read."),
              std::string::npos)
        << e.describe();
  }
}

}  // namespace
}  // namespace vexal
