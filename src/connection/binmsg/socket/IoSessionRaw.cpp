#include "connection/binmsg/socket/IoSessionRaw.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/system/system_error.hpp>
#include <istream>

#include "connection/ConnectionFailure.h"
#include "connection/binmsg/ServerBlockBounds.h"
#include "connection/transport/TransportErrors.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"

namespace vexal {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
constexpr uint16_t firstTemporaryId = 0x8000;
constexpr int socketBufferSize = 0x100000;
// A greeting is one short line; a peer that sends more without a line feed is not a data server.
constexpr std::size_t maxLineBytes = 0x10000;
const char* const verifyText =
    "encountered during connection. Verify that:\n - Server is running;\n - Destination host is reachable;\n"
    " - Ports are open in firewalls;\n - Server OPEN mode is ON.";
}  // namespace

IoSessionRaw::IoSessionRaw(const tcp::endpoint& endpoint, const TransportLimits& limits)
    : handle_(std::make_shared<HandleTcpIp>(limits)),
      fill_(std::make_unique<GatherBufferSessionRaw>(handle_)),
      send_(std::make_unique<GatherBufferSessionRaw>(handle_)),
      pool_(std::make_unique<ScatterBufferReleasing>(handle_)),
      engine_(std::make_unique<session_protocol::StateEngine>(firstTemporaryId)) {
  // Only the data server's own messages come on this socket: a short block of a kind it never sends is
  // skipped, anything else that cannot be its message means the stream is lost.
  engine_->boundBlocks(&binmsg::longestServerBlock, binmsg::longestForeignBlock);
  try {
    openSession(endpoint);
  } catch (const boost::system::system_error& error) {
    VEXAL_LOG(error) << "System error " << error.code().category().name() << ":" << error.code().value() << " ("
                     << error.what() << ") " << verifyText;
    VEXAL_THROW(QVSocketException(error.what()));
  } catch (const boost::exception&) {
    VEXAL_LOG(error) << "An error " << verifyText;
    VEXAL_THROW(QVSocketException());
  }
}

IoSessionRaw::~IoSessionRaw() {
  payload_.clear();
  engine_.reset();
  handle_->close();
  fill_.reset();
  send_.reset();
  pool_.reset();
}

void IoSessionRaw::openSession(const tcp::endpoint& endpoint) {
  VEXAL_LOG(status) << "Opening session: " << endpoint.address().to_string();
  handle_->connect(endpoint);
  auto& socket = handle_->socket();
  socket.set_option(asio::socket_base::send_buffer_size(socketBufferSize));
  socket.set_option(asio::socket_base::receive_buffer_size(socketBufferSize));
  asio::socket_base::send_buffer_size sendSize;
  asio::socket_base::receive_buffer_size receiveSize;
  tcp::no_delay noDelay;
  socket.get_option(sendSize);
  socket.get_option(receiveSize);
  socket.get_option(noDelay);
  VEXAL_LOG(debug) << "Send buffer size (SOL_SOCKET/SO_SNDBUF): " << sendSize.value();
  VEXAL_LOG(debug) << "Receive buffer size (SOL_SOCKET/SO_RCVBUF): " << receiveSize.value();
  // Half of the receive buffer: the peer never has to stop sending before a gathering wait wakes.
  gatherBytes_ = std::max(receiveSize.value() / 2, 1);
  // The system reports twice the room it gives for data, and closes the peer's window once data and its
  // bookkeeping fill that room: a socket may hold the peer back from about a quarter of the size reported.
  fullBytes_ = static_cast<uint64_t>(std::max(receiveSize.value() / 4, 1));
  VEXAL_LOG(debug) << "No delay (IPPROTO_TCP/TCP_NODELAY): " << (noDelay.value() ? 1 : 0);
}

void IoSessionRaw::receive(SessionRawQueue& queue) {
  throwIfCorrupted();
  try {
    // A send in flight advances only while the context runs; receives read the socket themselves.
    if (send_->writer().pending() && !send_->writer().finished()) handle_->poll();
    pool_->releaseBuffers(queue, *engine_);
    pool_->refill();
    pool_->receive(queue, *engine_, heldLimit_);
  } catch (...) {
    failConnection(false);
  }
  pool_->shrink();
  if (engine_->droppedMessages() != droppedReported_) {
    VEXAL_LOG(debug) << "Dropped " << engine_->droppedMessages() - droppedReported_
                     << " replies that no request waits for.";
    droppedReported_ = engine_->droppedMessages();
  }
  if (engine_->refusedData() != refusedReported_) {
    VEXAL_LOG(debug) << "Dropped " << engine_->refusedData() - refusedReported_
                     << " messages of node data of paths the session has not subscribed.";
    refusedReported_ = engine_->refusedData();
  }
  throwIfCorrupted();
}

void IoSessionRaw::abandonBlock() {
  if (!engine_->withinBlock()) return;
  engine_->abandonBlock();
  throwIfCorrupted();
}

void IoSessionRaw::setRecordSink(session_protocol::RecordSink* sink, SessionRawQueue& queue) {
  engine_->setRecordSink(sink);
  if (sink != nullptr) return;
  for (SessionRawSequence& message : queue)
    if (!message.isConsumed()) engine_->keepRecords(message);
}

void IoSessionRaw::throwIfCorrupted() {
  if (!engine_->corrupted()) return;
  // The peer is told at once: it stops sending, and nothing more piles up in the socket.
  handle_->close();
  reportLostFraming();
}

void IoSessionRaw::failConnection(bool peerGone) {
  try {
    rethrowConnectionFailure({}, peerGone);
  } catch (const QVIOException&) {
    // The transport failed under the socket: nothing more comes or goes on it.
    lost_ = true;
    throw;
  }
}

bool IoSessionRaw::lost() const { return lost_ || engine_->corrupted(); }

bool IoSessionRaw::peerClosed() {
  // The end of the peer's stream shows even while bytes it sent before wait unread.
  pollfd watched{handle_->socket().native_handle(), POLLRDHUP, 0};
  if (watched.fd < 0) return false;
  return ::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::string& IoSessionRaw::readLine(std::string& line) {
  asio::streambuf buffer(maxLineBytes);
  boost::system::error_code result = asio::error::would_block;
  asio::async_read_until(handle_->socket(), buffer, '\n',
                         [&result](const boost::system::error_code& error, std::size_t) { result = error; });
  const auto deadline = std::chrono::steady_clock::now() + handle_->limits().connectLimit;
  while (result == asio::error::would_block) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      // A peer that accepts the connection and never greets must not hang the caller. Closing, not
      // cancelling: a read that bytes still arriving complete at once would restart the wait.
      handle_->close();
      while (result == asio::error::would_block) handle_->runOne();
      VEXAL_THROW(ApiTimeoutException());
    }
    handle_->runOneFor(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                       std::chrono::milliseconds(1));
  }
  if (result == asio::error::not_found) {
    VEXAL_LOG(error) << "Data Server greeting longer than " << maxLineBytes << " bytes without a line feed";
    VEXAL_THROW(QVSocketException("The data server's greeting is longer than " + std::to_string(maxLineBytes) +
                                  " bytes without a line feed."));
  }
  if (result) {
    // The networking library's own text ends with its source position: the log keeps it, the reader gets words.
    VEXAL_LOG(error) << "Reading the Data Server greeting: " << result.what();
    if (result == asio::error::eof)
      VEXAL_THROW(QVSocketException("The data server closed the connection before it sent its greeting."));
    VEXAL_THROW(QVSocketException("Reading the data server's greeting failed: " + result.message() + "."));
  }
  std::istream stream(&buffer);
  std::getline(stream, line);
  return line;
}

uint64_t IoSessionRaw::transfer(const char* bytes, uint32_t length) {
  if (fill_->needsFlush()) flush();
  return fill_->transferRaw(bytes, length);
}

void IoSessionRaw::transfer(MessageType type, uint16_t reference) {
  if (fill_->needsFlush()) flush();
  fill_->transfer(type, reference, payload_);
  payload_.clear();
}

void IoSessionRaw::flush() {
  if (fill_->segmentCount() == 0) return;
  // The connection closed for corrupted data cancelled the send in flight; the reason is the corruption.
  throwIfCorrupted();
  try {
    send_->writer().waitAsync();
  } catch (...) {
    // A send that finds the peer gone fails with its own error number rather than the end of the stream.
    failConnection(send_->writer().event().error == detail::brokenPipeError);
  }
  send_->reset();
  std::swap(fill_, send_);
  send_->send();
}

bool IoSessionRaw::writeWouldBlock() {
  handle_->poll();
  if (fill_->canTakeMessage()) return false;
  return send_->writer().pending() && !send_->writer().finished();
}

uint64_t IoSessionRaw::waitingBytes() {
  int bytes = 0;
  return ::ioctl(handle_->socket().native_handle(), FIONREAD, &bytes) == 0 && bytes > 0 ? static_cast<uint64_t>(bytes)
                                                                                        : 0;
}

void IoSessionRaw::waitToGather(uint32_t milliseconds) {
  if (send_->writer().pending() && !send_->writer().finished()) return waitForData(milliseconds);
  handle_->waitReadable(std::chrono::milliseconds(milliseconds), gatherBytes_);
}

void IoSessionRaw::waitForData(uint32_t milliseconds) {
  // Blocks on the socket's own readiness: an idle connection costs no wake-ups until the time is up.
  // A send in flight must advance meanwhile, so then the context runs the wait.
  if (send_->writer().pending() && !send_->writer().finished())
    handle_->runUntilReadable(std::chrono::milliseconds(milliseconds));
  else if (!handle_->waitReadable(std::chrono::milliseconds(milliseconds)) && handle_->socket().is_open() &&
           engine_->state() == session_protocol::StateEngine::State::Header)
    // The wait ran out on an empty socket between blocks: the stream pauses, and the next look waits
    // for bytes first instead of a receive that finds nothing, which a client polling a stream between
    // its messages every few milliseconds made each time. Within a block the rest comes soon, and the
    // next look receives at once.
    pool_->markDrained();
}

}  // namespace vexal
