// Test helper: a one-connection TCP peer on 127.0.0.1 that runs a scripted behaviour on its own thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace vexal::test {

/// Binds `socket` to a free port on 127.0.0.1 and returns that port (0 when binding failed).
inline uint16_t bindToFreeLoopbackPort(int socket) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
  socklen_t length = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

/// A loopback port that was free a moment ago and has nobody listening on it: connects are refused.
inline uint16_t closedLoopbackPort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  const uint16_t port = bindToFreeLoopbackPort(probe);
  ::close(probe);
  return port;
}

/// Listens on a free loopback port; the first connection it accepts is handed to `behaviour`
/// on the peer's thread. The destructor closes everything and joins.
class LoopbackPeer {
 public:
  explicit LoopbackPeer(std::function<void(int socket)> behaviour) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    port_ = bindToFreeLoopbackPort(listener_);
    ::listen(listener_, 4);
    thread_ = std::thread([this, behaviour = std::move(behaviour)] {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      connection_ = connection;
      behaviour(connection);
    });
  }
  ~LoopbackPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
    thread_.join();
    if (connection_ >= 0) ::close(connection_);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  uint16_t port() const { return port_; }

  /// Sends every byte back until the client closes.
  static void echo(int socket) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      for (ssize_t sent = 0; sent < n;) {
        const ssize_t m = ::send(socket, buffer + sent, n - sent, MSG_NOSIGNAL);
        if (m <= 0) return;
        sent += m;
      }
    }
  }

 private:
  int listener_ = -1;
  std::atomic<int> connection_{-1};
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace vexal::test
