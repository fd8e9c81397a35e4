// Transport pieces on their own: error texts, the one-transfer rule, the gather buffer's segment limit.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <cerrno>

#include <chrono>
#include <memory>
#include <vector>

#include "connection/binmsg/socket/SendBuffer.h"
#include "connection/support/LoopbackPeer.h"
#include "connection/transport/ReadBufferTcpIp.h"
#include "connection/transport/TransportErrors.h"
#include "foundation/Exceptions.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

// The error number decides the exception type as well as the text: 2 and the reset error raise the
// connection-reset exception, while 10053 and 32 raise the internal one. Callers that catch by
// type depend on this split.
TEST(TransportErrors, TextsOfTheThreeKinds) {
  EXPECT_EQ(test::thrownText<QVIOConnectionResetException>([] { detail::handleError(2, "Read"); }),
            "Connection lost. Remote error boost::system::errc::no_such_file_or_directory during waitAsync() of Read.");
  EXPECT_EQ(test::thrownText<QVIOConnectionResetException>(
                [] { detail::handleError(detail::connectionResetError, "Write"); }),
            "Connection reset by peer. Error boost::asio::error::connection_reset");
  EXPECT_EQ(test::thrownText<QVIOInternalException>([] { detail::handleError(10053, "Write"); }),
            "Connection lost. Write error 10053 during waitAsync().");
  EXPECT_EQ(test::thrownText<QVIOInternalException>([] { detail::handleError(32, "Write"); }),
            "Connection lost. Write error 32 during waitAsync().");
}

// The four resolver errors have wording of their own; the ENOMEM row stands for the fallback to
// the system's message. The reason is set between a fixed opening and a full stop, so it must not
// end in one itself.
TEST(TransportErrors, AnUnresolvedHostNameIsNamedWithTheReasonInWords) {
  namespace errors = boost::asio::error;
  const struct {
    boost::system::error_code error;
    const char* reason;
  } cases[] = {
      {errors::host_not_found, "no host of that name is known"},
      {errors::host_not_found_try_again, "the name service did not answer, try again later"},
      {errors::no_recovery, "the name service failed"},
      {errors::no_data, "the name has no IPv4 address"},
      // Any other failure in the system's words, without the networking library's category and number.
      {boost::system::error_code(ENOMEM, boost::system::system_category()), "Cannot allocate memory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::unresolvedHostText("sensor.lab", c.error),
              std::string("The host name 'sensor.lab' could not be resolved: ") + c.reason + ".");
  }
}

// The port was bound and closed again without listening, so the connect is refused at once and
// needs no timeout. The exception text is the system's message alone, with no prefix.
TEST(HandleTcpIp, RefusedConnectCarriesTheSystemText) {
  HandleTcpIp handle;
  EXPECT_EQ(test::thrownText<QVSocketException>([&] {
              handle.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"),
                                                            test::closedLoopbackPort()));
            }),
            "Connection refused");
}

// Nothing is read from the socket during this test, so the received bytes add up: 100 at first,
// then 1,100. The marks of 1,000 and 2,000 are chosen to lie on either side of those totals.
TEST(HandleTcpIp, AWaitWithALowWaterMarkWakesOnceThatManyBytesAreThere) {
  // The peer sends 100 bytes, then 1,000 more once the client sends a byte.
  test::LoopbackPeer peer([](int socket) {
    const std::vector<char> bytes(1000, 'x');
    ::send(socket, bytes.data(), 100, MSG_NOSIGNAL);
    char byte;
    // The peer holds back the second piece until the client's byte arrives, so the short wait
    // cannot be satisfied early. The receive after it keeps the connection open until the client
    // closes.
    if (::recv(socket, &byte, 1, 0) == 1) ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::recv(socket, &byte, 1, 0);
  });
  auto handle = std::make_shared<HandleTcpIp>();
  handle->connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), peer.port()));
  using std::chrono::milliseconds;
  // Ten seconds is only an upper bound for a slow machine; the wait returns as soon as something
  // is readable.
  ASSERT_TRUE(handle->waitReadable(milliseconds(10'000)));
  // The 100 bytes are there, short of the mark: the wait runs out.
  EXPECT_FALSE(handle->waitReadable(milliseconds(20), 1000));
  const char go = 'g';
  ASSERT_EQ(::send(handle->socket().native_handle(), &go, 1, MSG_NOSIGNAL), 1);
  // The 100 unread bytes count towards the mark, so 1,100 are there once the second piece has
  // arrived.
  EXPECT_TRUE(handle->waitReadable(milliseconds(10'000), 1000));
  // The mark goes back to a byte for the waits that do not gather, of either kind.
  EXPECT_FALSE(handle->waitReadable(milliseconds(0), 2000));
  // Had the mark of 2,000 from the wait before stayed on the socket, the 1,100 bytes would not
  // count as readable and this would fail.
  EXPECT_TRUE(handle->waitReadable(milliseconds(0)));
  // Raises the mark again so that `runUntilReadable` is also tried after a wait that left with its
  // mark unmet.
  EXPECT_FALSE(handle->waitReadable(milliseconds(0), 2000));
  EXPECT_TRUE(handle->runUntilReadable(milliseconds(10'000)));
  handle->close();
}

// The peer sends nothing and waits in its own receive, which keeps the client's first receive
// pending for as long as the test needs it.
TEST(ReadBufferTcpIp, SecondReceiveWhilePendingIsRefused) {
  test::LoopbackPeer peer([](int socket) {
    char byte;
    ::recv(socket, &byte, 1, 0);
  });
  auto handle = std::make_shared<HandleTcpIp>();
  handle->connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), peer.port()));
  {
    ReadBufferTcpIp buffer(handle, 1024);
    // False means that nothing was received at once; the transfer is now under way, and the next
    // call runs into it.
    EXPECT_FALSE(buffer.readAsync());
    EXPECT_EQ(test::thrownText<QVIOException>([&] { buffer.readAsync(); }), "Transfer is still pending!");
    handle->close();  // ends the receive, which the buffer's destructor then collects
  }
}

// A message takes one segment for its header and a second one if it has a payload. The 62 empty
// messages and one with 3 bytes therefore give 62 + 2 = 64 segments, which fills the buffer
// exactly.
TEST(GatherBufferSessionRaw, RefusesA65thSegment) {
  auto handle = std::make_shared<HandleTcpIp>();
  GatherBufferSessionRaw buffer(handle);
  std::vector<unsigned char> payload;
  for (int i = 0; i < 62; ++i) buffer.transfer(27, 1, payload);
  payload = {1, 2, 3};
  buffer.transfer(3, 1, payload);
  // The payload is left empty after the transfer, so the same vector can serve the next message.
  EXPECT_TRUE(payload.empty());
  EXPECT_EQ(buffer.segmentCount(), 64u);
  // There are 63 headers of 12 bytes and 3 payload bytes, 759 in all: the limit reached here is
  // the number of segments, not of bytes.
  EXPECT_EQ(buffer.byteCount(), 63u * 12 + 3);
  EXPECT_EQ(test::thrownText<QVIOException>([&] { buffer.transfer(27, 1, payload); }),
            "Transfer buffer is full. Check capacity before transferring data.");
  // Raw bytes take a segment as well, so even a single one is refused.
  EXPECT_THROW(buffer.transferRaw("x", 1), QVIOException);
}

}  // namespace
}  // namespace vexal
