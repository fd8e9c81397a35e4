// Request engine pieces: string fields, reply checks, and errors surfaced by the drain of non-waiting writes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "connection/binmsg/BinmsgConnection.h"
#include "connection/binmsg/BinmsgRequestEngine.h"
#include "foundation/Exceptions.h"
#include "support/SimServerFixture.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

// The message borrows the payload: data points into the vector, which must therefore outlive the
// message. An empty payload becomes a null pointer with length 0, as in reply(3, {}).
SessionRawSequence reply(MessageType type, const std::vector<unsigned char>& payload) {
  SessionRawSequence message;
  message.type = type;
  message.length = static_cast<uint32_t>(payload.size());
  message.data = payload.empty() ? nullptr : payload.data();
  return message;
}

// The prefix takes two bytes, low byte first: the 7 characters of "/dev1/a" give 7, 0. The longest
// string, 65535 bytes, gives 0xFF, 0xFF and a payload of 2 + 65535 = 65537 bytes; one byte more no
// longer fits the prefix.
TEST(BinmsgRequestEngine, StringFieldsAreLengthPrefixedUpTo65535Bytes) {
  std::vector<unsigned char> payload;
  BinmsgRequestEngine::appendStringToMessage(payload, "/dev1/a");
  EXPECT_EQ(payload, (std::vector<unsigned char>{7, 0, '/', 'd', 'e', 'v', '1', '/', 'a'}));
  payload.clear();
  BinmsgRequestEngine::appendStringToMessage(payload, std::string(65535, 'x'));
  EXPECT_EQ(payload.size(), 65537u);
  EXPECT_EQ(payload[0], 0xFF);
  EXPECT_EQ(payload[1], 0xFF);
  EXPECT_THROW(BinmsgRequestEngine::appendStringToMessage(payload, std::string(65536, 'x')), ApiLengthException);
}

// The count is read from four bytes, low byte first, so 2, 0, 0, 0 is 2. A count of zero becomes a
// not-found error carrying the path passed in, and three bytes are too few for a count.
TEST(BinmsgRequestEngine, CountWordOfRepliesAndNotFound) {
  const std::vector<unsigned char> two = {2, 0, 0, 0};
  EXPECT_EQ(BinmsgRequestEngine::handleCommandStatus(reply(6, two), "/dev1/a"), 2u);
  const std::vector<unsigned char> none = {0, 0, 0, 0};
  try {
    BinmsgRequestEngine::handleCommandStatus(reply(6, none), "/dev1/missing");
    FAIL() << "no exception";
  } catch (const ApiNotFoundException& e) {
    EXPECT_EQ(e.errorCode(), 0x4003);
    EXPECT_NE(std::string(e.what()).find("Path '/dev1/missing'."), std::string::npos) << e.what();
  }
  const std::vector<unsigned char> shortPayload = {1, 0, 0};
  EXPECT_THROW(BinmsgRequestEngine::handleCommandStatus(reply(6, shortPayload), "/a"), QVException);
}

TEST(BinmsgRequestEngine, UnexpectedRepliesBecomeCommandOrServerExceptions) {
  EXPECT_THROW(BinmsgRequestEngine::reportCommandError(reply(3, {})), ApiCommandException);
  // The text says what the server did.
  EXPECT_EQ(test::thrownText<ApiCommandException>([] { BinmsgRequestEngine::reportCommandError(reply(15, {})); }),
            "QVAPICommandException with status code: 32782. Command failed internally. The data server answered "
            "with the wrong kind of message (type 15).");
  // The status is two bytes, low byte first: 0x1C, 0x80 is 0x801C. No text follows it, so the
  // message has no "Extended information" part. A single byte cannot hold a status and raises the
  // general exception.
  const std::vector<unsigned char> status = {0x1C, 0x80};
  try {
    BinmsgRequestEngine::reportCommandError(reply(16, status));
    FAIL() << "no exception";
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.errorCode(), 0x801C);
    EXPECT_EQ(std::string(e.what()).find("Extended information"), std::string::npos);
  }
  const std::vector<unsigned char> corrupted = {0x1C};
  EXPECT_THROW(BinmsgRequestEngine::reportCommandError(reply(16, corrupted)), QVException);
}

class DrainTest : public test::SimServerFixture {};

TEST_F(DrainTest, RejectedWriteSurfacesInTheDrainOnlyAfterTheDrainInterval) {
  int64_t fakeNow = 0;
  // The connection takes its time from fakeNow, captured by reference, so the test decides when
  // the drain interval has passed.
  BinmsgConnection connection(BinmsgTimeouts{}, [&fakeNow] { return fakeNow; });
  connection.connect("127.0.0.1", port_, QV_API_VERSION_6);
  control({{"cmd", "inject"}, {"action", "error"}, {"ref", 9}, {"status", 3}, {"text", "Write refused."}});
  auto& engine = connection.requestEngine();
  // This real pause lets the injected error reach the socket, so that the silence of the next 200
  // drains comes from the interval and not from a late arrival.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int i = 0; i < 200; ++i) engine.drainIncoming();  // within the interval: the socket is not even read
  for (const auto& message : engine.queue()) EXPECT_TRUE(message.isConsumed());  // only the hello, not yet released
  fakeNow += 600'000'000;
  bool thrown = false;
  for (int i = 0; i < 200 && !thrown; ++i) {
    try {
      engine.drainIncoming();
    } catch (const ApiServerException& e) {
      thrown = true;
      EXPECT_EQ(e.errorCode(), 3);
    }
  }
  EXPECT_TRUE(thrown);
}

}  // namespace
}  // namespace vexal
