// Tests of the Cap'n Proto connection against the in-process test server.
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <kj/exception.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "connection/capnp/CapnProtoConnection.h"
#include "connection/capnp/CapnProtoConnectionFactory.h"
#include "connection/capnp/CapnpTestServer.h"
#include "connection/capnp/FaultingRelay.h"
#include "connection/capnp/fuzz/UnixSocketPeer.h"
#include "foundation/Exceptions.h"
#include "nodes/qvNode.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

using test::CapnpTestServer;
using test::ServerError;
using test::ServerValue;

// What the user is told of a connection the server closed and of messages the RPC system refuses: the
// texts of the binary message connection.
const std::string closedText = "Connection lost. The data server closed the connection.";
const std::string capnpCorruptedText =
    "Corrupted data detected in the communication between an API session and the data server.";

// Runs the call and gives the message of the library exception it throws, failing otherwise.
// `api` tells whether that exception must be a QVAPIException or a plain QVException.
std::string thrownText(const std::function<void()>& call, bool api) {
  try {
    call();
  } catch (const QVException& e) {
    EXPECT_EQ(dynamic_cast<const QVAPIException*>(&e) != nullptr, api) << e.what();
    return e.what();
  } catch (const kj::Exception& e) {
    ADD_FAILURE() << "the RPC library's own error: " << e.getDescription().cStr();
    return {};
  }
  ADD_FAILURE() << "no exception";
  return {};
}

class CapnProtoConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { connection_.connect("127.0.0.1", server_.port(), QV_API_VERSION_1); }

  CapnpTestServer server_;
  CapnProtoConnection connection_;
};

TEST(CapnProtoConnectionState, NeverConnectedConnectionReportsItsFixedAnswers) {
  CapnProtoConnection connection;
  EXPECT_FALSE(connection.isConnected());
  EXPECT_EQ(connection.apiLevel(), QV_API_VERSION_6);
  EXPECT_FALSE(connection.isArvelServer());
  EXPECT_FALSE(connection.supportsUsageEvent());
  EXPECT_FALSE(connection.supportsServerRevisionCheck());
  EXPECT_NO_THROW(connection.disconnectAndClear());
  EXPECT_NO_THROW(connection.disconnect());
}

// Every implemented request, as the table of calls that must check the connection first.
std::vector<std::pair<std::string, std::function<void(ClientConnection&)>>> implementedRequests() {
  static const double vector[2] = {1.0, 2.0};
  return {
      {"getIntegerData", [](ClientConnection& c) { c.getIntegerData("/dev1/a"); }},
      {"listNodes", [](ClientConnection& c) { c.listNodes("/dev1", 0); }},
      {"setIntegerData", [](ClientConnection& c) { c.setIntegerData("/dev1/a", 1, SetValueMode::normal); }},
      {"setBinaryData",
       [](ClientConnection& c) {
         c.setBinaryData("/dev1/a", {1, 2}, SetValueMode::normal);
       }},
      {"setVector",
       [](ClientConnection& c) {
         c.setVector("/dev1/a", vector, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 2, SetValueMode::normal);
       }},
  };
}

TEST(CapnProtoConnectionState, RequestsBeforeConnectAndAfterDisconnectFail) {
  CapnpTestServer server;
  CapnProtoConnection connection;
  for (const auto& [name, request] : implementedRequests()) {
    // Named again for the lambda: clang 14 cannot capture a structured binding.
    const auto& call = request;
    EXPECT_EQ(thrownText([&] { call(connection); }, true), "Not connected to a data server.") << name;
  }
  connection.connect("127.0.0.1", server.port(), QV_API_VERSION_6);
  EXPECT_TRUE(connection.isConnected());
  connection.disconnect();
  EXPECT_FALSE(connection.isConnected());
  for (const auto& [name, request] : implementedRequests()) {
    // Named again for the lambda: clang 14 cannot capture a structured binding.
    const auto& call = request;
    EXPECT_EQ(thrownText([&] { call(connection); }, true), "Not connected to a data server.") << name;
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(CapnProtoConnectionTest, ApiLevelIsSixWhateverLevelConnectWasGiven) {
  EXPECT_TRUE(connection_.isConnected());
  EXPECT_EQ(connection_.apiLevel(), QV_API_VERSION_6);
}

TEST_F(CapnProtoConnectionTest, ReconnectingReplacesTheClient) {
  server_.setNode("/dev1/a", int64_t{5});
  EXPECT_EQ(connection_.getIntegerData("/dev1/a"), 5);
  connection_.connect("127.0.0.1", server_.port(), QV_API_VERSION_6);
  EXPECT_EQ(connection_.getIntegerData("/dev1/a"), 5);
  connection_.disconnect();
  connection_.connect("127.0.0.1", server_.port(), QV_API_VERSION_6);
  EXPECT_EQ(connection_.getIntegerData("/dev1/a"), 5);
}

TEST_F(CapnProtoConnectionTest, GetIntegerDataReturnsOnlyInt64Values) {
  server_.setNode("/dev1/int", int64_t{-9'007'199'254'740'993});
  EXPECT_EQ(connection_.getIntegerData("/dev1/int"), -9'007'199'254'740'993);

  const std::vector<std::pair<std::string, ServerValue>> otherMembers = {
      {"/dev1/double", 3.0}, {"/dev1/string", std::string("7")}, {"/dev1/data", std::vector<uint8_t>{7}}};
  for (const auto& [path, value] : otherMembers) {
    server_.setNode(path, value);
    const std::string& node = path;  // clang 14 cannot capture a structured binding
    EXPECT_EQ(thrownText([&] { connection_.getIntegerData(node); }, false),
              "Non-integer type returned for getIntegerData.")
        << path;
  }
}

TEST_F(CapnProtoConnectionTest, WrittenIntegerReadsBack) {
  EXPECT_EQ(connection_.setIntegerData("/dev1/x", 123456789012345, SetValueMode::normal), std::nullopt);
  EXPECT_EQ(connection_.getIntegerData("/dev1/x"), 123456789012345);
}

TEST_F(CapnProtoConnectionTest, SetIntegerDataSendsTheModeAsItsNumber) {
  const std::vector<std::pair<SetValueMode, uint16_t>> modes = {{SetValueMode::normal, 0},
                                                                {SetValueMode::synchronous, 1},
                                                                {SetValueMode::asynchronous, 2},
                                                                {SetValueMode::transactional, 3}};
  for (const auto& [mode, wire] : modes) {
    EXPECT_EQ(connection_.setIntegerData("/dev1/mode", 40 + wire, mode), std::nullopt);
  }
  const auto sets = server_.sets();
  ASSERT_EQ(sets.size(), modes.size());
  for (size_t i = 0; i < modes.size(); ++i) {
    EXPECT_EQ(sets[i].path, "/dev1/mode");
    EXPECT_EQ(sets[i].mode, modes[i].second);
    EXPECT_EQ(sets[i].value, ServerValue(int64_t{40 + modes[i].second}));
  }
}

TEST_F(CapnProtoConnectionTest, SetBinaryDataSendsTheBytesAlwaysAsNormalWrite) {
  const std::vector<uint8_t> bytes = {0, 'a', 0, 0xFF, 'b'};
  for (const SetValueMode mode :
       {SetValueMode::normal, SetValueMode::synchronous, SetValueMode::asynchronous, SetValueMode::transactional}) {
    connection_.setBinaryData("/dev1/bytes", bytes, mode);
  }
  connection_.setBinaryData("/dev1/empty", {}, SetValueMode::synchronous);
  const auto sets = server_.sets();
  ASSERT_EQ(sets.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sets[i].mode, 0u);
    EXPECT_EQ(sets[i].value, ServerValue(bytes));
  }
  EXPECT_EQ(sets[4].value, ServerValue(std::vector<uint8_t>{}));
}

TEST_F(CapnProtoConnectionTest, SetVectorSendsCountTimesElementSizeBytes) {
  double tenDoubles[10];
  for (int i = 0; i < 10; ++i) tenDoubles[i] = i * 0.5;
  connection_.setVector("/dev1/wave", tenDoubles, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 10, SetValueMode::asynchronous);
  auto vectors = server_.vectors();
  ASSERT_EQ(vectors.size(), 1u);
  EXPECT_EQ(vectors[0].path, "/dev1/wave");
  EXPECT_EQ(vectors[0].elementType, 5u);
  ASSERT_EQ(vectors[0].data.size(), 80u);
  EXPECT_EQ(std::memcmp(vectors[0].data.data(), tenDoubles, 80), 0);
  EXPECT_TRUE(server_.sets().empty());
}

TEST_F(CapnProtoConnectionTest, SetVectorLogsTheElementTypeAtDebug) {
  test::LogCapture log;
  const uint16_t words[1] = {7};
  connection_.setVector("/dev1/v", words, QV_VECTOR_ELEMENT_TYPE_UINT16, 1, SetValueMode::normal);
  EXPECT_TRUE(log.contains(logging::Severity::debug, "ElementType1"));
}

TEST_F(CapnProtoConnectionTest, SetVectorSizesFollowTheElementType) {
  // Element type, bytes per element; an unknown type sends nothing.
  const std::vector<std::pair<int, size_t>> sizes = {{0, 1}, {1, 2}, {2, 4}, {3, 8},  {4, 4},
                                                     {5, 8}, {6, 1}, {7, 8}, {8, 16}, {42, 0}};
  uint8_t source[3 * 16];
  for (size_t i = 0; i < sizeof source; ++i) source[i] = static_cast<uint8_t>(i + 1);
  for (const auto& [type, size] : sizes) {
    connection_.setVector("/dev1/v", source, static_cast<QVVectorElementType_enum>(type), 3, SetValueMode::normal);
  }
  const auto vectors = server_.vectors();
  ASSERT_EQ(vectors.size(), sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(vectors[i].elementType, sizes[i].first);
    EXPECT_EQ(vectors[i].data, std::vector<uint8_t>(source, source + 3 * sizes[i].second)) << sizes[i].first;
  }
}

TEST_F(CapnProtoConnectionTest, SetVectorTooLongForOneMessageFailsBeforeReadingTheData) {
  // A count whose byte size wraps around 64 bits must not turn into a short upload.
  for (const uint64_t count : {uint64_t{1} << 27, uint64_t{1} << 61, ~uint64_t{0}}) {
    EXPECT_THROW(
        connection_.setVector("/dev1/v", nullptr, QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, count, SetValueMode::normal),
        ApiLengthException)
        << count;
  }
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(CapnProtoConnectionTest, ListNodesPassesExpressionAndFlagsAndCutsAtNul) {
  server_.setListing({"/dev1/demods/0/rate", std::string("/dev1/sigouts\0hidden", 20), ""});
  EXPECT_EQ(connection_.listNodes("/dev1/*", 0x1000003),
            (std::vector<std::string>{"/dev1/demods/0/rate", "/dev1/sigouts", ""}));
  const auto listings = server_.listings();
  ASSERT_EQ(listings.size(), 1u);
  EXPECT_EQ(listings[0].pathExpression, "/dev1/*");
  EXPECT_EQ(listings[0].flags, 0x1000003u);

  server_.setListing({});
  EXPECT_TRUE(connection_.listNodes("/dev2", 0).empty());
}

// A listing far beyond what the smallest messages may traverse still arrives whole.
TEST_F(CapnProtoConnectionTest, ListNodesDecodesALargeListing) {
  std::vector<std::string> paths;
  for (int i = 0; i < 200'000; ++i) {
    paths.push_back("/dev1/demods/" + std::to_string(i % 8) + "/sample/" + std::to_string(i));
  }
  server_.setListing(paths);
  EXPECT_EQ(connection_.listNodes("/dev1/*", 0), paths);
}

/// A peer that sends the server's side of a fuzz corpus input on every connection and then closes.
class CapnProtoConnectionReplies : public ::testing::Test {
 protected:
  static std::vector<uint8_t> corpusInput(const char* name) {
    std::ifstream file(std::filesystem::path(VEXAL_CAPNP_REPLIES_CORPUS) / name, std::ios::binary);
    return std::vector<uint8_t>{std::istreambuf_iterator<char>(file), {}};
  }

  /// The error of the request that the input's first byte chooses (as the fuzz target does: 1 lists
  /// nodes, anything else reads an integer), made on a fresh connection to the peer sending the rest.
  std::string errorOf(const std::vector<uint8_t>& input) {
    if (input.empty()) return "no request in the input";
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      reply_.assign(input.begin() + 1, input.end());
    }
    CapnProtoConnection connection;
    connection.connect(peer_.address(), 0, QV_API_VERSION_6);
    try {
      if (input[0] % 5 == 1) {
        return "the request succeeded with " + std::to_string(connection.listNodes("/dev1/*", 0).size()) + " paths";
      }
      connection.getIntegerData("/dev1/a");
    } catch (const QVException& e) {
      return e.what();
    } catch (const kj::Exception& e) {
      return std::string("the RPC library's own error: ") + e.getDescription().cStr();
    }
    return "the request succeeded";
  }

 private:
  std::mutex mutex_;
  std::vector<uint8_t> reply_;
  test::UnixSocketPeer peer_{[this](int socket) {
    std::vector<uint8_t> bytes;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      bytes = reply_;
    }
    test::sendAll(socket, bytes.data(), bytes.size());
    ::shutdown(socket, SHUT_WR);
    test::drain(socket);
  }};
};

// Replies recorded from the fuzz target (their first byte chooses listNodes; the rest is what the
// server sends): a few words announcing millions of empty list elements. Each must be refused by
// the reader at once instead of making the connection walk and store them (seconds and hundreds of
// megabytes before).
TEST_F(CapnProtoConnectionReplies, ListingOfEmptyElementsBeyondItsSizeIsRefused) {
  for (const char* name : {"list_empty_elements", "list_empty_elements_nested"}) {
    test::LogCapture log;
    EXPECT_EQ(errorOf(corpusInput(name)), capnpCorruptedText) << name;
    // Refused by the reader of the listing itself, not by a later failure of the connection.
    EXPECT_TRUE(log.contains("Exceeded message traversal limit")) << name;
  }
}

// A peer that closes between messages: at once, after answering the session request, or after a
// message of a kind the protocol does not have. The request fails as a lost connection (the stream's
// end between messages once gave the event loop an empty promise, and the process crashed).
TEST_F(CapnProtoConnectionReplies, APeerThatClosesBetweenMessagesFailsTheRequest) {
  for (const char* name : {"peer_closes_at_once", "peer_closes_after_bootstrap", "unknown_message_then_close"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> input = corpusInput(name);
    ASSERT_FALSE(input.empty());
    EXPECT_EQ(errorOf(input), closedText);
  }
  // The same with the listing request.
  EXPECT_EQ(errorOf({1}), closedText);
}

/// The most address space the process ever held (VmPeak), in bytes: memory reserved at any time,
/// touched or not, so a reservation of the size a peer announced shows even if no byte came.
uint64_t peakAddressSpace() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmPeak:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  ADD_FAILURE() << "no VmPeak in /proc/self/status";
  return 0;
}

// Replies of the fuzz corpus whose segment tables announce a gigabyte (the largest message is 1 GB),
// or more, or end early, followed by a few bytes and the peer closing. Each request fails with the
// connection's error, and the process never reserves anything near the announced size: the reader
// gives a message room as its bytes arrive (before, it reserved the whole announced size at once).
TEST_F(CapnProtoConnectionReplies, AnnouncedMessageSizesAreNeverReservedBeforeTheBytesArrive) {
  struct Case {
    const char* name;
    std::string error;
  };
  // A message the peer ends by closing is a lost connection; one the reader refuses, corrupted data.
  const Case cases[] = {
      {"announced_gigabyte", closedText},
      {"announced_gigabyte_segments", closedText},
      {"announced_beyond_limit", capnpCorruptedText},
      {"table_cut_short", closedText},
  };
  // A first connection sets up what every connection shares (the threads' memory pools among it).
  EXPECT_EQ(errorOf(corpusInput("get_integer")), "the request succeeded");
  constexpr uint64_t allowedGrowth = uint64_t{64} << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> input = corpusInput(c.name);
    const uint64_t before = peakAddressSpace();
    EXPECT_EQ(errorOf(input), c.error);
    EXPECT_LT(peakAddressSpace() - before, allowedGrowth);
  }
}

// Each request the server refuses throws the server's own message; sets included, so that a
// refused write is not reported as done.
TEST_F(CapnProtoConnectionTest, ServerErrorsThrowTheServersMessage) {
  server_.failPath("/dev1/locked", ServerError{0x4005, "Node /dev1/locked is read-only."});
  const uint32_t words[2] = {1, 2};
  const std::vector<std::pair<std::string, std::function<void()>>> requests = {
      {"getIntegerData", [&] { connection_.getIntegerData("/dev1/locked"); }},
      {"listNodes", [&] { connection_.listNodes("/dev1/locked", 0); }},
      {"setIntegerData", [&] { connection_.setIntegerData("/dev1/locked", 3, SetValueMode::synchronous); }},
      {"setBinaryData", [&] { connection_.setBinaryData("/dev1/locked", {3}, SetValueMode::normal); }},
      {"setVector",
       [&] { connection_.setVector("/dev1/locked", words, QV_VECTOR_ELEMENT_TYPE_UINT32, 2, SetValueMode::normal); }},
  };
  for (const auto& [name, request] : requests) {
    EXPECT_EQ(thrownText(request, false), "Node /dev1/locked is read-only.") << name;
  }
  // The connection stays usable after a refusal.
  server_.setNode("/dev1/ok", int64_t{1});
  EXPECT_EQ(connection_.getIntegerData("/dev1/ok"), 1);
}

// Every implemented request, each naming `path` (as node path or listing expression).
std::vector<std::pair<std::string, std::function<void(ClientConnection&)>>> requestsNaming(const std::string& path) {
  static const uint32_t words[2] = {1, 2};
  return {
      {"getIntegerData", [path](ClientConnection& c) { c.getIntegerData(path); }},
      {"listNodes", [path](ClientConnection& c) { c.listNodes(path, 0); }},
      {"setIntegerData", [path](ClientConnection& c) { c.setIntegerData(path, 3, SetValueMode::synchronous); }},
      {"setBinaryData", [path](ClientConnection& c) { c.setBinaryData(path, {3}, SetValueMode::normal); }},
      {"setVector",
       [path](ClientConnection& c) {
         c.setVector(path, words, QV_VECTOR_ELEMENT_TYPE_UINT32, 2, SetValueMode::normal);
       }},
  };
}

// A server whose own code fails raises an exception of its RPC system instead of refusing in the result:
// the request throws the server's reason, without the RPC system's marks, and the connection stays.
TEST_F(CapnProtoConnectionTest, AFailureTheServerRaisesThrowsItsReason) {
  server_.raiseOnPath("/dev1/broken", "Node /dev1/broken cannot be served now.");
  for (const auto& [name, request] : requestsNaming("/dev1/broken")) {
    const auto& call = request;  // clang 14 cannot capture a structured binding
    EXPECT_EQ(thrownText([&] { call(connection_); }, false), "Node /dev1/broken cannot be served now.") << name;
  }
  server_.setNode("/dev1/ok", int64_t{1});
  EXPECT_EQ(connection_.getIntegerData("/dev1/ok"), 1);
}

/// Connections that worked until the server's side broke them: through a relay to the test server.
class CapnProtoConnectionFaults : public ::testing::Test {
 protected:
  void SetUp() override { server_.setNode("/dev1/a", int64_t{1}); }

  CapnpTestServer server_;
  test::FaultingRelay relay_{server_.port()};
};

// Whichever request meets it, a server that closes the connection gives the lost connection and one that
// sends what is no message gives corrupted data, the texts of the binary message connection; so does every
// later request. The RPC library's own text (source positions, stack addresses) never reaches the caller.
TEST_F(CapnProtoConnectionFaults, EveryRequestAfterTheServerBrokeTheConnectionSaysWhatHappened) {
  std::vector<uint8_t> segmentTable(64);
  for (size_t i = 0; i < segmentTable.size(); ++i) segmentTable[i] = static_cast<uint8_t>(i);
  struct Fault {
    const char* name;
    std::function<void(test::FaultingRelay&)> act;
    std::string text;
  };
  const Fault faults[] = {
      {"the server closes", [](test::FaultingRelay& relay) { relay.close(); }, closedText},
      // 0x03020100 + 1 segments: more than any message has.
      {"a table of too many segments", [&](test::FaultingRelay& relay) { relay.corrupt(segmentTable); },
       capnpCorruptedText},
      {"a message without content", [](test::FaultingRelay& relay) { relay.corrupt(std::vector<uint8_t>(16, 0)); },
       capnpCorruptedText},
  };
  for (const Fault& fault : faults) {
    for (const auto& [name, request] : requestsNaming("/dev1/a")) {
      SCOPED_TRACE(std::string(fault.name) + ", " + name);
      CapnProtoConnection connection;
      connection.connect(relay_.address(), 0, QV_API_VERSION_6);
      ASSERT_EQ(connection.getIntegerData("/dev1/a"), 1);
      fault.act(relay_);
      const auto& call = request;  // clang 14 cannot capture a structured binding
      for (int attempt = 0; attempt < 2; ++attempt) {
        try {
          call(connection);
          ADD_FAILURE() << "the request succeeded";
        } catch (const QVException& e) {
          EXPECT_EQ(e.what(), fault.text) << attempt;
          // The lost connection keeps the transport's kind of failure; corrupted data is the plain kind.
          EXPECT_EQ(dynamic_cast<const QVIOConnectionResetException*>(&e) != nullptr, fault.text == closedText);
          EXPECT_EQ(dynamic_cast<const QVAPIException*>(&e), nullptr);
        } catch (const kj::Exception& e) {
          ADD_FAILURE() << "the RPC library's own error: " << e.getDescription().cStr();
        }
      }
    }
  }
}

TEST_F(CapnProtoConnectionTest, UnimplementedOperationsThrowTheirTextsAndSendNothing) {
  QVEvent event{};
  uint8_t sample[64];
  struct Case {
    std::function<void()> call;
    std::string text;
    bool api;
  };
  const std::vector<Case> cases = {
      {[&] { connection_.setCancelCallback({}); }, "setCancelCallback: Not implemented.", true},
      {[&] { connection_.setProgressCallback({}); }, "setProgressCallback: Not implemented.", true},
      {[&] { connection_.updateDevices(); }, "updateDevices: Not implemented.", false},
      {[&] { connection_.disconnectDevice("dev1"); }, "disconnectDevice: Not implemented.", false},
      {[&] { connection_.sync(); }, "sync: Not implemented.", false},
      {[&] { connection_.echoDevice("dev1"); }, "echoDevice: Not implemented.", false},
      {[&] { connection_.connectDevice("dev1", "1GbE", ""); }, "connectDevice: Not implemented.", false},
      {[&] { connection_.listNodesJson("/dev1", 0); }, "listNodesJson: Not implemented.", false},
      {[&] { connection_.asyncGetValueAsPollData("/dev1/a", 1); }, "asyncGetValueAsPollData: Not implemented.", false},
      {[&] { connection_.hasNewGetSupport(); }, "hasNewGetSupport: Not implemented.", false},
      {[&] { connection_.getNodes("/dev1", 0); }, "getNodes: Not implemented.", false},
      {[&] { connection_.getSample("/dev1/a", sample, sizeof sample, 3); }, "Not implemented.", false},
      {[&] { connection_.getDoubleData("/dev1/a"); }, "getDoubleData: Not implemented.", false},
      {[&] { connection_.getComplexData("/dev1/a"); }, "getComplexData: Not implemented.", false},
      {[&] { connection_.getBinaryData("/dev1/a"); }, "getBinaryData: Not implemented.", false},
      {[&] { connection_.setDoubleData("/dev1/a", 1.0, SetValueMode::normal); }, "setDoubleData: Not implemented.",
       false},
      {[&] {
         connection_.setComplexData("/dev1/a", {1.0, 2.0}, SetValueMode::normal);
       },
       "setComplexData: Not implemented.", false},
      {[&] { connection_.hasTransactionSupport(); }, "hasTransactionSupport: Not implemented.", false},
      {[&] { connection_.beginTransaction(); }, "beginTransaction: Not implemented.", false},
      {[&] { connection_.endTransaction(); }, "endTransaction: Not implemented.", false},
      {[&] { connection_.poll(event, 0); }, "poll: Not implemented.", false},
      {[&] { connection_.subscribe("/dev1/a", true); }, "subscribe: Not implemented.", false},
      {[&] { connection_.asyncSubscribe("/dev1/a", true, 1); }, "asyncSubscribe: Not implemented.", false},
      {[&] { connection_.getValueAsPollData("/dev1/a"); }, "getValueAsPollData: Not implemented.", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thrownText(c.call, c.api), c.text);
  }
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_TRUE(connection_.isConnected());
}

/// What a peer does with a request instead of answering it.
enum class Silence {
  /// Closes the connection once the client's first bytes came.
  closes,
  /// Shuts its sending side at once and reads on until the client leaves.
  shutsItsSendingSide,
  /// Reads on, saying nothing, until the client leaves.
  neverAnswers,
};

test::UnixSocketPeer::Behaviour silentPeer(Silence how) {
  return [how](int socket) {
    if (how == Silence::shutsItsSendingSide) ::shutdown(socket, SHUT_WR);
    if (how == Silence::closes) {
      char first[64];
      (void)::recv(socket, first, sizeof first, 0);
      return;
    }
    test::drain(socket);
  };
}

// A peer that closes under a request ends it as a lost connection, whichever request it is and whether
// the peer closes both ways or only its sending side. The reply time-out is the default one, so a
// close that got lost shows as a time-out.
TEST(CapnProtoConnectionState, APeerThatClosesUnderARequestEndsItAsALostConnection) {
  for (Silence how : {Silence::closes, Silence::shutsItsSendingSide}) {
    test::UnixSocketPeer peer(silentPeer(how));
    for (const auto& [name, request] : implementedRequests()) {
      SCOPED_TRACE(name + (how == Silence::closes ? " (peer closes)" : " (peer shuts its sending side)"));
      CapnProtoConnection connection;
      connection.connect(peer.address(), 0, QV_API_VERSION_6);
      try {
        request(connection);
        ADD_FAILURE() << "the request succeeded";
      } catch (const QVIOConnectionResetException& e) {
        EXPECT_EQ(std::string(e.what()), closedText);
      } catch (const ApiTimeoutException&) {
        ADD_FAILURE() << "the close was not seen";
      }
    }
  }
}

// A peer that takes a request and never answers: the request ends with the library's time-out after
// the reply time-out, and the connection stays.
TEST(CapnProtoConnectionState, APeerThatNeverAnswersEndsEveryRequestWithTheTimeout) {
  test::UnixSocketPeer peer(silentPeer(Silence::neverAnswers));
  for (const auto& [name, request] : implementedRequests()) {
    SCOPED_TRACE(name);
    CapnProtoConnection connection(200);
    connection.connect(peer.address(), 0, QV_API_VERSION_6);
    const auto& call = request;
    EXPECT_THROW(call(connection), ApiTimeoutException);
    EXPECT_TRUE(connection.isConnected());
  }
}

/// Whether a thread of this process waits in accept() right now.
bool someThreadWaitsInAccept() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream syscall(task.path() / "syscall");
    long number = -1;
    if (syscall >> number && (number == SYS_accept || number == SYS_accept4)) return true;
  }
  return false;
}

// The fuzz target's peer serves connection after connection while the fuzzer's alarm interrupts its
// waits. An interrupted accept() once ended it, and every later request of the fuzz target waited for
// an answer from a connection that nobody would ever serve.
TEST(UnixSocketPeer, ServesTheNextConnectionAfterASignalInterruptedItsWait) {
  static std::atomic<bool> handled{false};
  handled = false;
  struct sigaction interrupting {};
  interrupting.sa_handler = [](int) { handled = true; };
  sigemptyset(&interrupting.sa_mask);
  // Without SA_RESTART, as the fuzzer's alarm: the wait it lands in ends with EINTR.
  interrupting.sa_flags = 0;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGUSR1, &interrupting, &before), 0);
  {
    test::UnixSocketPeer peer([](int socket) {
      const uint8_t hello = 7;
      test::sendAll(socket, &hello, 1);
    });
    bool waiting = false;
    for (int i = 0; i < 1'000'000 && !waiting; ++i) {
      waiting = someThreadWaitsInAccept();
      if (!waiting) std::this_thread::yield();
    }
    ASSERT_TRUE(waiting);
    ASSERT_EQ(::pthread_kill(peer.thread(), SIGUSR1), 0);
    // The handler runs once the wait has ended; a connection made before could end the wait first.
    while (!handled) std::this_thread::yield();

    const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = peer.address().substr(5);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A peer that is gone never answers: the receive gives up after a while instead of hanging.
    const timeval patience{30, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    uint8_t received = 0;
    EXPECT_EQ(::recv(client, &received, 1, 0), 1);
    EXPECT_EQ(received, 7);
    ::close(client);
  }
  ::sigaction(SIGUSR1, &before, nullptr);
}

// Finds a loopback port nobody listens on: bound, then released.
uint16_t closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(CapnProtoConnectionState, UnreachableServerFailsTheFirstRequestWithTheConnectText) {
  CapnProtoConnection connection;
  const uint16_t port = closedPort();
  connection.connect("127.0.0.1", port, QV_API_VERSION_6);
  EXPECT_TRUE(connection.isConnected());
  EXPECT_EQ(thrownText([&] { connection.getIntegerData("/dev1/a"); }, true),
            "Could not connect to a Tessaline data server on host '127.0.0.1' and port " + std::to_string(port) +
                ". Make sure that the server is running, host / port names are correct, API / DataServer versions "
                "match.");
}

TEST(CapnProtoConnectionFactoryTest, OneFactoryMakesNewUnconnectedConnections) {
  const ClientConnectionFactory& factory = capnProtoConnectionFactory();
  EXPECT_EQ(&factory, &capnProtoConnectionFactory());
  auto first = factory.create();
  auto second = factory.create();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first.get(), second.get());
  EXPECT_NE(dynamic_cast<CapnProtoConnection*>(first.get()), nullptr);
  EXPECT_FALSE(first->isConnected());
  EXPECT_EQ(first->apiLevel(), QV_API_VERSION_6);
}

}  // namespace
}  // namespace vexal
