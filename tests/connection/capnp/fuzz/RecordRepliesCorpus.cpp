// Writes the seed corpus of the Cap'n Proto replies fuzz target by recording what the in-process test
// server sends: each request of the connection goes through a relay on a Unix socket that keeps the
// server's bytes. Run as `capnp_replies_corpus_recorder <corpus folder>`.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <kj/exception.h>

#include "connection/capnp/CapnProtoConnection.h"
#include "connection/capnp/CapnpTestServer.h"
#include "connection/capnp/fuzz/UnixSocketPeer.h"
#include "foundation/Exceptions.h"

namespace {

using vexal::test::CapnpTestServer;

/// Relays one connection to the server's TCP port and keeps what the server sent.
class RecordingRelay {
 public:
  // The handler runs on the peer's own thread and captures this, so the relay must stay at one
  // address while the peer lives.
  explicit RecordingRelay(uint16_t port) : port_(port), peer_([this](int client) { relay(client); }) {}

  std::string address() const { return peer_.address(); }
  // Moves the bytes out and leaves the recording empty. The lock is the one the relay thread
  // appends under.
  std::vector<uint8_t> take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::move(recorded_);
  }

 private:
  // Serves one accepted client on the peer's thread until either side ends. It closes only the
  // server socket; the peer closes the client's after the return.
  void relay(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    // Index 0 is the client and 1 the server, so 1 - side below is always the opposite end.
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buffer[65536];
    for (bool open = true; open;) {
      ::poll(fds, 2, -1);
      for (int side = 0; side < 2 && open; ++side) {
        // Hang-ups and errors also go on to recv, which then reports the end; skipping them would
        // make poll return at once again and again.
        if ((fds[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = ::recv(fds[side].fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          open = false;
          break;
        }
        // Requests from the client are passed on but not kept, since a corpus file holds only the
        // server's half.
        if (side == 1) {
          const std::lock_guard<std::mutex> lock(mutex_);
          recorded_.insert(recorded_.end(), buffer, buffer + n);
        }
        vexal::test::sendAll(fds[1 - side].fd, reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(n));
      }
    }
    ::close(server);
  }

  uint16_t port_;
  std::mutex mutex_;
  std::vector<uint8_t> recorded_;
  // Declared last so that it is destroyed first: its destructor joins the thread that still uses
  // the mutex and the recording.
  vexal::test::UnixSocketPeer peer_;
};

struct Seed {
  const char* name;
  uint8_t choice;  // as the fuzz target reads it
  std::function<void(CapnpTestServer&)> setUp;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  const std::vector<Seed> seeds = {
      {"get_integer", 0, [](CapnpTestServer& s) { s.setNode("/dev1/a", int64_t{-42}); }},
      {"get_double_refused", 0, [](CapnpTestServer& s) { s.setNode("/dev1/a", 2.5); }},
      {"get_error", 0,
       [](CapnpTestServer& s) {
         s.failPath("/dev1/a", {7, "no such node"});
       }},
      {"list_nodes", 1,
       [](CapnpTestServer& s) {
         // The explicit length keeps the embedded zero: seven characters of path, the zero and the
         // d make 9. Without it the string would end after "/dev1/c".
         s.setListing({"/dev1/a", "/dev1/b", std::string("/dev1/c\0d", 9)});
       }},
      {"list_error", 1,
       [](CapnpTestServer& s) {
         s.failPath("/dev1/*", {3, "bad expression"});
       }},
      {"set_integer", 2, [](CapnpTestServer&) {}},
      {"set_bytes", 3, [](CapnpTestServer&) {}},
      {"set_bytes_error", 3,
       [](CapnpTestServer& s) {
         s.failPath("/dev1/b", {9, "read only"});
       }},
      {"set_vector", 4, [](CapnpTestServer&) {}},
  };
  for (const Seed& seed : seeds) {
    // A new server for each seed keeps nodes and failures of one recording out of the next.
    // Declared before the relay, it also outlives it.
    CapnpTestServer server;
    seed.setUp(server);
    RecordingRelay relay(server.port());
    {
      vexal::CapnProtoConnection connection;
      try {
        connection.connect(relay.address(), 0, QV_API_VERSION_6);
        static const double vector[4] = {1.0, 2.0, 3.0, 4.0};
        // These requests must stay the same as the fuzz target's for each choice, or the recorded
        // replies would answer a different call there.
        switch (seed.choice) {
        case 0: connection.getIntegerData("/dev1/a"); break;
        case 1: connection.listNodes("/dev1/*", 0); break;
        case 2: connection.setIntegerData("/dev1/a", 5, vexal::SetValueMode::synchronous); break;
        case 3: connection.setBinaryData("/dev1/b", {1, 2, 3}, vexal::SetValueMode::normal); break;
        case 4:
          connection.setVector("/dev1/v", vector, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 4, vexal::SetValueMode::normal);
          break;
        }
      } catch (const vexal::QVException&) {
        // Refusals are recorded like answers.
      }
    }
    std::vector<uint8_t> bytes = relay.take();
    // The fuzz target takes the first byte as the choice and sends the rest, so a set_vector file
    // starts with 4 and the server's bytes follow.
    bytes.insert(bytes.begin(), seed.choice);
    // The temporary stream closes at the end of this statement, and an existing file of that name
    // is overwritten.
    std::ofstream(folder / seed.name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::printf("%s: %zu bytes\n", seed.name, bytes.size());
  }
  return 0;
}
