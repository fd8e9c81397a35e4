// The raw session over loopback TCP: framed exchange, send buffers, receive pool, errors and the watchdog.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "connection/binmsg/socket/IoSessionRaw.h"
#include "connection/support/BlockBuilder.h"
#include "connection/support/LoopbackPeer.h"
#include "foundation/Exceptions.h"
#include "support/LogCapture.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using boost::asio::ip::tcp;
using logging::Severity;
using namespace std::chrono_literals;

tcp::endpoint loopback(uint16_t port) { return tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port); }

/// Receives until `count` messages are queued or two seconds passed.
void receiveUntil(IoSessionRaw& session, SessionRawQueue& queue, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (queue.size() < count && std::chrono::steady_clock::now() < deadline) {
    session.receive(queue);
    if (queue.size() < count) std::this_thread::sleep_for(1ms);
  }
}

void queueMessage(IoSessionRaw& session, MessageType type, uint16_t reference, const test::Bytes& payload) {
  session.payloadBuffer().assign(payload.begin(), payload.end());
  session.transfer(type, reference);
}

TEST(IoSessionRaw, TenThousandFramedMessagesComeBackThroughTheEcho) {
  test::LoopbackPeer peer(test::LoopbackPeer::echo);
  IoSessionRaw session(loopback(peer.port()));
  SessionRawQueue queue;
  constexpr size_t total = 10000;
  for (size_t i = 0; i < total; ++i) {
    queueMessage(session, 15, static_cast<uint16_t>(i % 65535 + 1),
                 test::patternBytes(i % 300 + 1, static_cast<unsigned>(i)));
    if (i % 500 == 499) session.flush();
  }
  session.flush();
  size_t checked = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (checked < total && std::chrono::steady_clock::now() < deadline) {
    session.receive(queue);
    EXPECT_LE(session.receivePool().pendingCount(), 13u);
    for (auto& message : queue) {
      if (message.isConsumed()) continue;
      ASSERT_EQ(message.sequence, checked);
      ASSERT_EQ(message.reference, checked % 65535 + 1);
      ASSERT_EQ(test::Bytes(message.data, message.data + message.length),
                test::patternBytes(checked % 300 + 1, static_cast<unsigned>(checked)));
      message.markConsumed();
      ++checked;
    }
  }
  EXPECT_EQ(checked, total);
  session.receive(queue);
  EXPECT_TRUE(queue.empty());
}

TEST(IoSessionRaw, FlushWithNothingQueuedSendsNothing) {
  test::LoopbackPeer peer(test::LoopbackPeer::echo);
  IoSessionRaw session(loopback(peer.port()));
  session.flush();
  EXPECT_EQ(session.fillBuffer().segmentCount(), 0u);
  SessionRawQueue queue;
  session.receive(queue);
  std::this_thread::sleep_for(20ms);
  session.receive(queue);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(session.receivePool().pendingCount(), 13u);
}

TEST(IoSessionRaw, SegmentAndByteLimitsFlushBeforeTheNextMessage) {
  test::LoopbackPeer peer(test::LoopbackPeer::echo);
  IoSessionRaw session(loopback(peer.port()));
  for (int i = 0; i < 63; ++i) session.transfer(27, 1);
  EXPECT_EQ(session.fillBuffer().segmentCount(), 63u);
  session.transfer(27, 1);  // 63 + 1 reaches the limit: flushed first
  EXPECT_EQ(session.fillBuffer().segmentCount(), 1u);
  for (int i = 0; i < 61; ++i) session.transfer(27, 1);
  ASSERT_EQ(session.fillBuffer().segmentCount(), 62u);
  queueMessage(session, 3, 2, {1, 2, 3});  // header and payload still fit: 64 segments
  EXPECT_EQ(session.fillBuffer().segmentCount(), 64u);
  session.flush();

  queueMessage(session, 3, 3, test::Bytes(0x20000, 7));
  EXPECT_GE(session.fillBuffer().byteCount(), 0x20000u);
  session.transfer(27, 4);
  EXPECT_EQ(session.fillBuffer().segmentCount(), 1u);
  session.flush();
  SessionRawQueue queue;
  receiveUntil(session, queue, 63 + 63 + 2);
  EXPECT_EQ(queue.size(), 128u);
}

TEST(IoSessionRaw, ReceiveBufferIsFreedOnlyWhenAllItsMessagesAreConsumed) {
  // The peer sends two messages in one write, so they land in one receive buffer.
  test::Bytes twoMessages = test::plainBlock(6, 1, {1, 0, 0, 0});
  test::putBytes(twoMessages, test::plainBlock(6, 2, {2, 0, 0, 0}));
  test::LoopbackPeer peer([&](int socket) {
    ::send(socket, twoMessages.data(), twoMessages.size(), MSG_NOSIGNAL);
    char byte;
    ::recv(socket, &byte, 1, 0);
  });
  IoSessionRaw session(loopback(peer.port()));
  SessionRawQueue queue;
  receiveUntil(session, queue, 2);
  ASSERT_EQ(queue.size(), 2u);
  ASSERT_EQ(queue[0].bufferId, queue[1].bufferId);
  const uint16_t id = queue[0].bufferId;
  EXPECT_EQ(session.receivePool().state(id), ScatterBufferReleasing::BufferState::Held);
  queue[0].markConsumed();
  session.receive(queue);
  EXPECT_EQ(queue.size(), 2u);
  EXPECT_EQ(session.receivePool().state(id), ScatterBufferReleasing::BufferState::Held);
  queue[1].markConsumed();
  session.receive(queue);
  EXPECT_TRUE(queue.empty());
  EXPECT_NE(session.receivePool().state(id), ScatterBufferReleasing::BufferState::Held);
}

TEST(IoSessionRaw, IdleConnectionHoldsNoReceiveMemory) {
  test::LoopbackPeer peer(test::LoopbackPeer::echo);
  IoSessionRaw session(loopback(peer.port()));
  SessionRawQueue queue;
  for (int i = 0; i < 5; ++i) session.receive(queue);
  EXPECT_EQ(session.receivePool().pendingCount(), 13u);
  EXPECT_EQ(session.receivePool().storeCount(), 0u);
}

TEST(IoSessionRaw, FramesLargerThanAReceiveArriveWholeAndTheMemoryIsReused) {
  // Messages of several megabytes span many receives; small ones between them share receives.
  const std::vector<size_t> sizes = {3u << 20, 5, (1u << 20) - 12, 1u << 20, 17, (7u << 20) / 2, 64000};
  test::Bytes stream;
  for (size_t i = 0; i < sizes.size(); ++i)
    test::putBytes(stream, test::plainBlock(15, static_cast<uint16_t>(i + 1),
                                            test::patternBytes(sizes[i], static_cast<unsigned>(i))));
  test::LoopbackPeer peer([&](int socket) {
    for (size_t sent = 0; sent < stream.size();) {
      // Uneven pieces, so that blocks and headers are cut at every kind of place.
      const size_t piece = std::min<size_t>(stream.size() - sent, 100000 + sent % 77777);
      const ssize_t n = ::send(socket, stream.data() + sent, piece, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
    char byte;
    ::recv(socket, &byte, 1, 0);
  });
  IoSessionRaw session(loopback(peer.port()));
  SessionRawQueue queue;
  size_t checked = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (checked < sizes.size() && std::chrono::steady_clock::now() < deadline) {
    session.receive(queue);
    for (auto& message : queue) {
      if (message.isConsumed()) continue;
      ASSERT_EQ(message.reference, checked + 1);
      ASSERT_EQ(message.length, sizes[checked]);
      ASSERT_TRUE(test::Bytes(message.data, message.data + message.length) ==
                  test::patternBytes(sizes[checked], static_cast<unsigned>(checked)))
          << "message " << checked;
      message.markConsumed();
      ++checked;
    }
    if (checked < sizes.size()) session.waitForData(100);
  }
  EXPECT_EQ(checked, sizes.size());
  session.receive(queue);
  EXPECT_TRUE(queue.empty());
  // Consumed buffers give their memory back for reuse; only a few stay allocated.
  EXPECT_LE(session.receivePool().storeCount(), ScatterBufferReleasing::keptStores);
}

TEST(IoSessionRaw, ASocketSaysItIsFullOnlyOnceItsUnreadBytesCanHoldThePeerBack) {
  // The peer sends a few bytes, then, once told, more than any socket holds: it stays blocked in its send
  // while the session reads nothing.
  const test::Bytes few(64, 1);
  const test::Bytes flood(16u << 20, 2);
  test::LoopbackPeer peer([&](int socket) {
    if (::send(socket, few.data(), few.size(), MSG_NOSIGNAL) <= 0) return;
    char go;
    if (::recv(socket, &go, 1, 0) != 1) return;
    ::send(socket, flood.data(), flood.size(), MSG_NOSIGNAL);
  });
  IoSessionRaw session(loopback(peer.port()));
  while (session.waitingBytes() < few.size()) session.waitForData(100);
  EXPECT_FALSE(session.full());
  session.transfer("g", 1);
  session.flush();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!session.full() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(session.full());
}

/// Peers that close: at once, or in the middle of a large message whose rest is received directly.
class PeerClose : public ::testing::TestWithParam<size_t> {};

TEST_P(PeerClose, IsReportedOnEveryLaterReceive) {
  const size_t sentOfLargeMessage = GetParam();
  test::LoopbackPeer peer([sentOfLargeMessage](int socket) {
    if (sentOfLargeMessage > 0) {
      const test::Bytes block = test::plainBlock(15, 1, test::patternBytes(4u << 20, 3));
      ::send(socket, block.data(), sentOfLargeMessage, MSG_NOSIGNAL);
      std::this_thread::sleep_for(100ms);
    }
    ::shutdown(socket, SHUT_RDWR);
  });
  IoSessionRaw session(loopback(peer.port()));
  SessionRawQueue queue;
  const std::string text = "Connection lost. The data server closed the connection.";
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string caught;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (caught.empty() && std::chrono::steady_clock::now() < deadline) {
      try {
        session.receive(queue);
        std::this_thread::sleep_for(1ms);
      } catch (const QVIOConnectionResetException& e) {
        caught = e.what();
      }
    }
    EXPECT_EQ(caught, text) << attempt;
  }
  EXPECT_TRUE(queue.empty());
}

INSTANTIATE_TEST_SUITE_P(IoSessionRaw, PeerClose, ::testing::Values(size_t{0}, size_t{300000}, size_t{2500000}));

TEST(IoSessionRaw, LastWordsOfAClosingPeerArriveBeforeTheCloseIsReported) {
  const test::Bytes refusal = test::plainBlock(16, 0, {0x0C, 0x80, 4, 0, 0, 0, 'g', 'o', 'n', 'e'});
  test::LoopbackPeer peer([&](int socket) {
    ::send(socket, refusal.data(), refusal.size(), MSG_NOSIGNAL);
    ::shutdown(socket, SHUT_RDWR);
  });
  IoSessionRaw session(loopback(peer.port()));
  SessionRawQueue queue;
  bool closed = false;
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    try {
      session.receive(queue);
      std::this_thread::sleep_for(1ms);
    } catch (const QVIOConnectionResetException&) {
      closed = true;
    }
  }
  EXPECT_TRUE(closed);
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].type, 16);
  EXPECT_EQ(test::Bytes(queue[0].data, queue[0].data + queue[0].length),
            test::Bytes(refusal.begin() + 12, refusal.end()));
}

TEST(IoSessionRaw, RefusedConnectLogsAndThrowsThePlainSocketException) {
  test::LogCapture log;
  EXPECT_EQ(test::thrownText<QVSocketException>([&] { IoSessionRaw session(loopback(test::closedLoopbackPort())); }),
            "QVSocketException");
  EXPECT_TRUE(log.contains(Severity::status, "Opening session: 127.0.0.1"));
  EXPECT_TRUE(log.contains(Severity::error,
                           "An error encountered during connection. Verify that:\n - Server is running;\n"
                           " - Destination host is reachable;\n - Ports are open in firewalls;\n"
                           " - Server OPEN mode is ON."));
}

/// A peer that reads nothing until told, so that sends stall once the socket buffers are full.
class StallingPeer {
 public:
  StallingPeer()
      : peer_([this](int socket) {
          while (!release_ && !stop_) std::this_thread::sleep_for(1ms);
          if (release_) {
            char buffer[65536];
            while (::recv(socket, buffer, sizeof buffer, 0) > 0) {
            }
          }
        }) {}
  ~StallingPeer() { stop_ = true; }
  uint16_t port() const { return peer_.port(); }
  void release() { release_ = true; }

 private:
  std::atomic<bool> release_{false};
  std::atomic<bool> stop_{false};
  test::LoopbackPeer peer_;
};

/// Queues and flushes until a send is still in flight (the peer is not reading).
void fillUntilBlocked(IoSessionRaw& session) {
  // Each message fills the gather buffer, so the next one flushes it; once a send stays in
  // flight the fill buffer is left full and the next flush has to wait for that send.
  // A send counts as stalled when driving the I/O for 200 ms does not finish it.
  queueMessage(session, 3, 1, test::Bytes(0x20000, 1));
  for (int i = 0; i < 400; ++i) {
    const auto until = std::chrono::steady_clock::now() + 200ms;
    bool blocked = true;
    while (blocked && std::chrono::steady_clock::now() < until) blocked = session.writeWouldBlock();
    if (blocked) return;
    queueMessage(session, 3, 1, test::Bytes(0x20000, 1));
  }
}

TEST(IoSessionRaw, WatchdogLogsOnceAndTheSendStillCompletes) {
  TransportLimits limits;
  limits.watchdog = 50ms;
  limits.transferLimit = 10s;
  StallingPeer peer;
  IoSessionRaw session(loopback(peer.port()), limits);
  fillUntilBlocked(session);
  ASSERT_TRUE(session.writeWouldBlock());
  test::LogCapture log;
  std::thread releaser([&] {
    std::this_thread::sleep_for(300ms);
    peer.release();
  });
  session.flush();  // waits for the stalled send past the watchdog
  releaser.join();
  EXPECT_TRUE(log.contains(Severity::warning, "Timeout is over but transfer is not marked as finished!"));
  EXPECT_EQ(log.count("Timeout during TCP Write."), 1u);
  EXPECT_TRUE(log.contains(Severity::error, "Timeout during TCP Write."));
  // Later waits on the same buffers find their sends done and report the recovery.
  for (int i = 0; i < 4 && !log.contains("Recovered from timeout during TCP Write."); ++i) {
    std::this_thread::sleep_for(100ms);
    for (int drive = 0; drive < 10; ++drive) session.writeWouldBlock();  // runs the completions that are ready
    session.transfer(27, 1);
    session.flush();
  }
  EXPECT_TRUE(log.contains(Severity::error, "Recovered from timeout during TCP Write."));
}

TEST(IoSessionRaw, PeerThatNeverReadsEndsTheWaitWithATimeOut) {
  TransportLimits limits;
  limits.watchdog = 20ms;
  limits.transferLimit = 200ms;
  StallingPeer peer;
  IoSessionRaw session(loopback(peer.port()), limits);
  fillUntilBlocked(session);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(session.flush(), ApiTimeoutException);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST(IoSessionRaw, ReadLineReturnsTheFirstLineWithoutItsLineFeed) {
  test::LoopbackPeer peer([](int socket) {
    const char text[] = "qvDataServer V22.02 revision 220226577, hi\r\nrest";
    ::send(socket, text, sizeof text - 1, MSG_NOSIGNAL);
    char byte;
    ::recv(socket, &byte, 1, 0);
  });
  IoSessionRaw session(loopback(peer.port()));
  std::string line;
  EXPECT_EQ(session.readLine(line), "qvDataServer V22.02 revision 220226577, hi\r");
}

/// A peer that sends greeting bytes without a line feed: `total` bytes in bursts of `burst`, `pause`
/// apart, then nothing more, keeping the connection open until the client goes.
std::function<void(int)> endlessGreeting(size_t burst, std::chrono::milliseconds pause, size_t total) {
  return [burst, pause, total](int socket) {
    const std::string bytes(burst, 'x');
    for (size_t sent = 0; sent < total; sent += burst) {
      if (::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) <= 0) return;
      std::this_thread::sleep_for(pause);
    }
    char byte;
    ::recv(socket, &byte, 1, 0);
  };
}

TEST(IoSessionRaw, OverlongGreetingIsRefusedWithoutWaitingForTheDeadline) {
  // A greeting line is short: a server that sends a megabyte without a line feed is refused at once,
  // with a length error, instead of the client buffering whatever comes until the deadline.
  test::LoopbackPeer peer(endlessGreeting(65536, 0ms, 1 << 20));
  TransportLimits limits;
  limits.connectLimit = 10s;
  IoSessionRaw session(loopback(peer.port()), limits);
  std::string line;
  try {
    session.readLine(line);
    ADD_FAILURE() << "a line without end was accepted";
  } catch (const ApiTimeoutException&) {
    ADD_FAILURE() << "the overlong line was buffered until the deadline";
  } catch (const QVSocketException& e) {
    EXPECT_STREQ(e.what(), "The data server's greeting is longer than 65536 bytes without a line feed.");
  }
}

TEST(IoSessionRaw, APeerThatClosesBeforeItsGreetingIsSaidInWords) {
  test::LoopbackPeer peer([](int socket) { ::shutdown(socket, SHUT_WR); });
  IoSessionRaw session(loopback(peer.port()));
  std::string line;
  try {
    session.readLine(line);
    ADD_FAILURE() << "a line was read from a peer that sent none";
  } catch (const QVSocketException& e) {
    EXPECT_STREQ(e.what(), "The data server closed the connection before it sent its greeting.");
  }
}

TEST(IoSessionRaw, GreetingStillArrivingAtTheDeadlineEndsTheWait) {
  // Bytes that keep coming must not keep the wait alive past the deadline.
  test::LoopbackPeer peer(endlessGreeting(100, 1ms, 20000 * 100));
  TransportLimits limits;
  limits.connectLimit = 300ms;
  IoSessionRaw session(loopback(peer.port()), limits);
  std::string line;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(session.readLine(line), ApiTimeoutException);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace vexal
