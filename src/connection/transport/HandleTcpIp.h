// The TCP socket of one connection with its I/O context and watchdog timer (Boost.Asio; private header).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "connection/transport/TransportLimits.h"

namespace vexal {

/// Socket, I/O context and timer shared by a session and its buffers. No thread runs the
/// context: the caller drives it with `poll` and `runOne`.
class HandleTcpIp {
 public:
  explicit HandleTcpIp(const TransportLimits& limits = {});
  HandleTcpIp(const HandleTcpIp&) = delete;
  HandleTcpIp& operator=(const HandleTcpIp&) = delete;
  ~HandleTcpIp();

  /// Opens, configures and connects the socket; throws `QVSocketException` when the connect fails.
  /// The connected socket does not block: receives take what is there.
  void connect(const boost::asio::ip::tcp::endpoint& endpoint);
  /// Runs at most one ready completion handler, never blocks.
  void poll();
  /// Runs one completion handler, blocking until one is ready.
  void runOne();
  /// Runs one completion handler, blocking at most `limit`; false when none ran.
  bool runOneFor(std::chrono::milliseconds limit);
  /// Blocks until the socket has bytes to read (or fails), a completion handler ran, or `limit`
  /// passed; false when nothing happened. Runs at most one completion handler.
  bool runUntilReadable(std::chrono::milliseconds limit);
  /// Blocks until the socket has bytes to read (or fails) or `limit` passed, running no handler:
  /// one system call, for waits while no operation is in flight. False when the time ran out. With
  /// `lowWater` above 1 the system wakes it only once that many bytes are there (or the peer's window
  /// is about to close, or the socket fails); fewer may wait to be read when the time runs out.
  bool waitReadable(std::chrono::milliseconds limit, int lowWater = 1);
  /// Reads what the socket holds now, up to `size` bytes, without blocking. Returns false while it
  /// has nothing; otherwise true with the byte count, or with the error of a failed receive.
  bool readSome(unsigned char* into, std::size_t size, std::size_t& bytes, int64_t& error);
  /// The same, in one receive whose bytes fill `into` first and then up to `thenSize` bytes at `then`.
  bool readSome(unsigned char* into, std::size_t size, unsigned char* then, std::size_t thenSize, std::size_t& bytes,
                int64_t& error);
  /// The same, in one receive that fills `buffers` one after the other.
  bool readSome(std::span<const boost::asio::mutable_buffer> buffers, std::size_t& bytes, int64_t& error);
  /// Shuts the socket down both ways and closes it, ignoring errors.
  void close();

  boost::asio::io_context& context() { return context_; }
  boost::asio::ip::tcp::socket& socket() { return socket_; }
  boost::asio::steady_timer& timer() { return timer_; }
  const TransportLimits& limits() const { return limits_; }

 private:
  /// The bytes the socket must hold before it reports them (its receive low-water mark); set only when
  /// it changes, and left set for the waits that follow with the same mark.
  void setLowWater(int bytes);

  TransportLimits limits_;
  int lowWater_ = 1;
  boost::asio::io_context context_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  bool readWaitOutstanding_ = false;
};

}  // namespace vexal
