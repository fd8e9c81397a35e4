// Test helper: a relay between the connection and a Cap'n Proto server that breaks the connection on request.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connection/capnp/fuzz/UnixSocketPeer.h"

namespace vexal::test {

/// Relays every connection made to `address()` to the server on 127.0.0.1:`serverPort`, both ways, until a
/// fault is asked for: `close()` closes the client's connection, `corrupt(bytes)` sends it those bytes (and
/// nothing more from the server) and keeps it open until the client leaves. Both return once the relay has
/// acted, so that the client's next request meets the fault.
class FaultingRelay {
 public:
  explicit FaultingRelay(uint16_t serverPort) : serverPort_(serverPort), peer_([this](int client) { serve(client); }) {}
  FaultingRelay(const FaultingRelay&) = delete;
  FaultingRelay& operator=(const FaultingRelay&) = delete;

  std::string address() const { return peer_.address(); }

  void close() { ask(Fault{}); }
  void corrupt(std::vector<uint8_t> bytes) { ask(Fault{std::move(bytes)}); }

 private:
  struct Fault {
    std::optional<std::vector<uint8_t>> bytes;  // none: close
  };

  void ask(Fault fault) {
    std::unique_lock lock(mutex_);
    fault_ = std::move(fault);
    const char wake = 1;
    (void)::write(wake_.ends[1], &wake, 1);
    acted_.wait(lock, [this] { return !fault_.has_value(); });
  }

  // Connects to the server; -1 when it cannot.
  int connectServer() const {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(serverPort_);
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(server);
      return -1;
    }
    return server;
  }

  // Moves what `from` has to `to`; false once either side has gone.
  static bool pass(int from, int to) {
    uint8_t buffer[65536];
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) return true;
    return n > 0 && sendAll(to, buffer, static_cast<size_t>(n));
  }

  void serve(int client) {
    const int server = connectServer();
    for (bool open = server >= 0; open;) {
      pollfd watched[3] = {{wake_.ends[0], POLLIN, 0}, {client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(watched, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // A fault asked for before the client's next bytes is met by them.
      if (watched[0].revents != 0) {
        act(client);
        break;
      }
      if (watched[1].revents != 0) open = pass(client, server);
      if (open && watched[2].revents != 0) open = pass(server, client);
    }
    if (server >= 0) ::close(server);
  }

  void act(int client) {
    char wake = 0;
    (void)::read(wake_.ends[0], &wake, 1);
    std::unique_lock lock(mutex_);
    const bool corrupting = fault_->bytes.has_value();
    if (corrupting) {
      sendAll(client, fault_->bytes->data(), fault_->bytes->size());
    } else {
      ::shutdown(client, SHUT_RDWR);
    }
    fault_.reset();
    acted_.notify_all();
    lock.unlock();
    if (corrupting) drain(client);
  }

  /// Wakes the relay's wait for bytes when a fault is asked for.
  struct WakePipe {
    WakePipe() {
      if (::pipe(ends) != 0) std::abort();
    }
    ~WakePipe() {
      ::close(ends[0]);
      ::close(ends[1]);
    }
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;
    int ends[2] = {-1, -1};
  };

  uint16_t serverPort_;
  WakePipe wake_;
  std::mutex mutex_;
  std::condition_variable acted_;
  std::optional<Fault> fault_;
  // Last: its thread uses everything above.
  UnixSocketPeer peer_;
};

}  // namespace vexal::test
