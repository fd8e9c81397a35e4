/*
 * Drives one TCP socket from the caller's thread: completion handlers run only while a caller is
 * inside `connect` or one of the run methods. `waitReadable` and `readSome` go straight to the
 * socket and run no handler. Each run restarts the context first, because a context that ran out
 * of work stays stopped and would return at once. Both readable waits share the socket's low-water
 * mark, so each sets the mark it needs before waiting.
 */
#include "connection/transport/HandleTcpIp.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <climits>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/system/system_error.hpp>

#include "foundation/Exceptions.h"

namespace vexal {

namespace asio = boost::asio;
using asio::ip::tcp;

// The context is declared ahead of the socket and timer built on it, so it outlives both.
HandleTcpIp::HandleTcpIp(const TransportLimits& limits) : limits_(limits), socket_(context_), timer_(context_) {}

HandleTcpIp::~HandleTcpIp() {
  timer_.cancel();
  close();
}

void HandleTcpIp::close() {
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

void HandleTcpIp::connect(const tcp::endpoint& endpoint) {
  socket_.open(endpoint.protocol());
  // Linux has no loopback fast-path option; loopback TCP is already short-circuited by the kernel.
  socket_.set_option(tcp::no_delay(true));
  socket_.set_option(asio::socket_base::reuse_address(true));

  // `would_block` means "no answer yet". The handler writes through a reference to this local, so
  // the function must not leave before the handler has run.
  boost::system::error_code result = asio::error::would_block;
  socket_.async_connect(endpoint, [&result](const boost::system::error_code& error) { result = error; });
  const auto deadline = std::chrono::steady_clock::now() + limits_.connectLimit;
  context_.restart();
  while (result == asio::error::would_block) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      boost::system::error_code ignored;
      // Closing makes the pending connect complete with an error; the loop below then runs its
      // handler while `result` still exists.
      socket_.close(ignored);
      while (result == asio::error::would_block) context_.run_one();
      VEXAL_THROW(QVSocketException("Connection attempt timed out"));
    }
    // Another handler may end this wait early, so the loop checks again and waits only for the
    // time left: 3800 ms after 1200 of 5000.
    context_.run_one_for(deadline - now);
  }
  if (result) VEXAL_THROW(QVSocketException(result.message()));
  socket_.non_blocking(true);
}

void HandleTcpIp::poll() {
  context_.restart();
  context_.poll_one();
}

void HandleTcpIp::runOne() {
  context_.restart();
  // With no work outstanding this returns at once, having run nothing.
  context_.run_one();
}

bool HandleTcpIp::runOneFor(std::chrono::milliseconds limit) {
  context_.restart();
  return context_.run_one_for(limit) > 0;
}

void HandleTcpIp::setLowWater(int bytes) {
  if (bytes == lowWater_) return;
  if (::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0) lowWater_ = bytes;
}

bool HandleTcpIp::waitReadable(std::chrono::milliseconds limit, int lowWater) {
  if (!socket_.is_open()) return false;
  setLowWater(lowWater);
  pollfd descriptor{socket_.native_handle(), POLLIN, 0};
  // `::poll` takes an int, so a limit of 3,000,000,000 ms is cut to 2,147,483,647 instead of
  // turning negative, which would mean no time limit.
  const int milliseconds = static_cast<int>(std::min<std::chrono::milliseconds::rep>(limit.count(), INT_MAX));
  // An interrupted wait counts as woken: the caller looks again and waits anew.
  return ::poll(&descriptor, 1, milliseconds) != 0;
}

namespace {
/// A receive of what the socket holds now into `buffers`: false while it has nothing.
template <typename Buffers>
bool receiveNow(tcp::socket& socket, const Buffers& buffers, std::size_t& bytes, int64_t& error) {
  boost::system::error_code result;
  bytes = socket.read_some(buffers, result);
  // Any other failure, the peer's orderly close included, returns true with a nonzero `error`.
  if (result == asio::error::would_block || result == asio::error::try_again || result == asio::error::interrupted)
    return false;
  error = result.value();
  return true;
}
}  // namespace

bool HandleTcpIp::readSome(unsigned char* into, std::size_t size, std::size_t& bytes, int64_t& error) {
  return receiveNow(socket_, asio::buffer(into, size), bytes, error);
}

bool HandleTcpIp::readSome(unsigned char* into, std::size_t size, unsigned char* then, std::size_t thenSize,
                           std::size_t& bytes, int64_t& error) {
  const std::array<asio::mutable_buffer, 2> buffers{asio::buffer(into, size), asio::buffer(then, thenSize)};
  return receiveNow(socket_, buffers, bytes, error);
}

bool HandleTcpIp::readSome(std::span<const asio::mutable_buffer> buffers, std::size_t& bytes, int64_t& error) {
  return receiveNow(socket_, buffers, bytes, error);
}

bool HandleTcpIp::runUntilReadable(std::chrono::milliseconds limit) {
  // Any byte ends this wait: it serves replies and sends, not a reader that gathers.
  if (socket_.is_open()) setLowWater(1);
  // A wait that outlasts `limit` stays armed for the next call, so repeated calls don't pile up
  // handlers.
  if (!readWaitOutstanding_ && socket_.is_open()) {
    readWaitOutstanding_ = true;
    // The handler only notes that the wait is over; the receives read the bytes themselves.
    socket_.async_wait(tcp::socket::wait_read,
                       [this](const boost::system::error_code&) { readWaitOutstanding_ = false; });
  }
  return runOneFor(limit);
}

}  // namespace vexal
