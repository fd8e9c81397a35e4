// The server side of the text handshake that the tests play: the reply rules and the hello message.
#include "connection/support/ServerHandshake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connection/binmsg/framing/BlockHeader.h"
#include "connection/binmsg/socket/ClientSocket.h"
#include "foundation/Exceptions.h"
#include "support/LogCapture.h"
#include "support/ThrownText.h"

namespace vexal::test {
namespace {

/// In-memory socket: `readLine` returns a prepared client line; everything sent is recorded.
class ScriptedSocket : public ClientSocket {
 public:
  explicit ScriptedSocket(std::string clientLine) : clientLine_(std::move(clientLine)) {}
  void receive(SessionRawQueue&) override {}
  // Hands out the same line on each call and without a line end, which is the form the reply
  // pattern expects.
  std::string& readLine(std::string& line) override { return line = clientLine_; }
  uint64_t transfer(const char* bytes, uint32_t length) override {
    sent.insert(sent.end(), bytes, bytes + length);
    return 1;
  }
  // Puts the block header in front of the payload, as on the wire, and empties the buffer so that
  // the next message does not start with old bytes.
  void transfer(MessageType type, uint16_t reference) override {
    const auto header = session_protocol::BlockHeader::encode(type, payload_.size(), reference);
    sent.insert(sent.end(), header.begin(), header.end());
    sent.insert(sent.end(), payload_.begin(), payload_.end());
    payload_.clear();
  }
  void flush() override { ++flushes; }
  std::vector<unsigned char>& payloadBuffer() override { return payload_; }
  bool writeWouldBlock() override { return false; }

  std::vector<char> sent;
  int flushes = 0;

 private:
  std::string clientLine_;
  std::vector<unsigned char> payload_;
};

// Covers both accepted reply forms. With "v4" the call returns true and logs the extensions;
// without it the same revision is accepted but the basic protocol is chosen.
TEST(ServerHello, AcceptsCurrentClientsAndSendsTheHelloMessage) {
  LogCapture log;
  ScriptedSocket socket("proto bin v4 r369256401");
  EXPECT_TRUE(sendHelloMsg(socket));
  // The expected text stops after the comma, so the wording that follows the revision can change
  // without breaking this test.
  const std::string banner = "qvDataServer V22.02 revision 220226577, ";
  ASSERT_GT(socket.sent.size(), banner.size());
  EXPECT_EQ(std::string(socket.sent.begin(), socket.sent.begin() + banner.size()), banner);
  const std::string sent(socket.sent.begin(), socket.sent.end());
  const size_t lineEnd = sent.find("\r\n");
  ASSERT_NE(lineEnd, std::string::npos);
  // The banner holds the first "\r\n" in the stream, so what follows those two bytes is exactly
  // the hello message: a 12-byte header and 6 bytes of payload, 18 in all.
  const std::vector<unsigned char> hello(sent.begin() + lineEnd + 2, sent.end());
  const std::vector<unsigned char> expected = {1, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 22, 0, 2, 0, 0xD1, 0x67};
  EXPECT_EQ(hello, expected);  // type 1, length 18, reference 0, 22.2.(26577 & 0xFFFF)
  // One flush lets the banner out before the reply is read, the other sends the hello message.
  EXPECT_EQ(socket.flushes, 2);
  EXPECT_TRUE(log.contains(logging::Severity::debug,
                           "Binary protocol handshake client reply: 'proto bin v4 r369256401', length=23"));
  EXPECT_TRUE(
      log.contains(logging::Severity::status, "Client version 22.2.26577. Enabled protocol extensions for qvAPI v4+"));

  LogCapture basicLog;
  ScriptedSocket basic("proto bin r369256401");
  EXPECT_FALSE(sendHelloMsg(basic));
  EXPECT_TRUE(
      basicLog.contains(logging::Severity::status, "Client version 22.2.26577. Using basic protocol for qvAPI v1"));
}

// Pins the full text of each refusal. The revision is checked after the pattern, so "r12x" fails
// as an unknown reply and not as an invalid number, while 40000 parses well and fails on the
// version limit.
TEST(ServerHello, RefusalTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"proto bin v4", "Client reply in binary protocol handshake does not contain revision number. Client is too old, "
                       "min v0.0.41650 required."},
      {"proto bin", "Client reply in binary protocol handshake does not contain revision number. Client is too old, "
                    "min v0.0.41650 required."},
      {"hello", "Unknown client reply in binary protocol handshake: hello"},
      {"proto bin v4 r12x", "Unknown client reply in binary protocol handshake: proto bin v4 r12x"},
      {"proto bin r40000", "Client version 0.0.40000 is too old, min 0.0.41650 required."},
  };
  for (const auto& [line, text] : cases) {
    ScriptedSocket socket(line);
    EXPECT_EQ(thrownText<QVIOException>([&] { sendHelloMsg(socket); }), text) << line;
  }
  // The limit itself is accepted: 41650 unpacks to 0.0.41650, which is not less than the minimum.
  ScriptedSocket oldest("proto bin r41650");
  EXPECT_FALSE(sendHelloMsg(oldest));
  // 4294967296 is 2^32, one more than 32 bits can hold, so it passes the pattern and is refused
  // when the digits are converted.
  ScriptedSocket huge("proto bin r4294967296");
  EXPECT_THROW(sendHelloMsg(huge), QVIOException);
}

}  // namespace
}  // namespace vexal::test
