// Test helper: the server end of Cap'n Proto connections on a Unix socket, served one at a time by a
// behaviour on the peer's own thread (for fuzz targets and the recording of their corpus).
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vexal::test {

// A signal may interrupt any of the peer's waits (a fuzzer's alarm among them, which lands on whichever
// thread it likes): an interrupted call is made again, never taken for the other side's end.

/// Writes all bytes; false when the other side has gone.
inline bool sendAll(int socket, const uint8_t* bytes, size_t size) {
  for (size_t sent = 0; sent < size;) {
    const ssize_t n = ::send(socket, bytes + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

/// Reads and forgets until the other side closes.
inline void drain(int socket) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

/// Listens on a Unix socket in a fresh folder; every accepted connection is handed to the behaviour,
/// then closed. The connection's address for the library is "unix:<path>".
class UnixSocketPeer {
 public:
  using Behaviour = std::function<void(int socket)>;

  explicit UnixSocketPeer(Behaviour behaviour) {
    std::string folder = (std::filesystem::temp_directory_path() / "vexal-capnp-peer-XXXXXX").string();
    if (!::mkdtemp(folder.data())) std::abort();
    path_ = folder + "/session.sock";
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0)
      std::abort();
    thread_ = std::thread([this, behaviour = std::move(behaviour)] {
      for (;;) {
        const int connection = ::accept(listener_, nullptr, nullptr);
        // Only the listener's shutdown ends the peer; before, an interrupted wait ended it, and every
        // later connection waited in the backlog for an answer that never came.
        if (connection < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
        if (connection < 0) return;
        behaviour(connection);
        ::close(connection);
      }
    });
  }
  ~UnixSocketPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    std::filesystem::remove_all(std::filesystem::path(path_).parent_path());
  }
  UnixSocketPeer(const UnixSocketPeer&) = delete;
  UnixSocketPeer& operator=(const UnixSocketPeer&) = delete;

  std::string address() const { return "unix:" + path_; }
  /// The thread that accepts and serves the connections.
  std::thread::native_handle_type thread() { return thread_.native_handle(); }

 private:
  std::string path_;
  int listener_ = -1;
  std::thread thread_;
};

}  // namespace vexal::test
