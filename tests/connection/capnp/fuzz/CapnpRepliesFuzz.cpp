// Fuzz entry: the server's side of the Cap'n Proto session protocol. The connection connects to a
// peer on a Unix socket that sends the input's bytes (the server's RPC messages) and then closes its
// side; one request of the connection reads its reply from them. Every failure must reach the caller as
// the library's exception.
//
// Input: the request choice, then the server's byte stream.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <kj/exception.h>

#include "connection/capnp/CapnProtoConnection.h"
#include "connection/capnp/fuzz/UnixSocketPeer.h"
#include "foundation/Exceptions.h"

namespace {

/// The bytes the peer sends on the next connection.
struct Script {
  std::mutex mutex;
  std::vector<uint8_t> bytes;
};

Script& script() {
  static Script instance;
  return instance;
}

vexal::test::UnixSocketPeer& peer() {
  static vexal::test::UnixSocketPeer instance([](int socket) {
    std::vector<uint8_t> bytes;
    {
      const std::lock_guard<std::mutex> lock(script().mutex);
      bytes = script().bytes;
    }
    vexal::test::sendAll(socket, bytes.data(), bytes.size());
    ::shutdown(socket, SHUT_WR);
    vexal::test::drain(socket);
  });
  return instance;
}

void request(vexal::CapnProtoConnection& connection, uint8_t choice) {
  static const double vector[4] = {1.0, 2.0, 3.0, 4.0};
  switch (choice % 5) {
  case 0: connection.getIntegerData("/dev1/a"); break;
  case 1: connection.listNodes("/dev1/*", 0); break;
  case 2: connection.setIntegerData("/dev1/a", 5, vexal::SetValueMode::synchronous); break;
  case 3: connection.setBinaryData("/dev1/b", {1, 2, 3}, vexal::SetValueMode::normal); break;
  case 4: connection.setVector("/dev1/v", vector, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 4, vexal::SetValueMode::normal); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  {
    const std::lock_guard<std::mutex> lock(script().mutex);
    script().bytes.assign(data + 1, data + size);
  }
  vexal::CapnProtoConnection connection;
  try {
    connection.connect(peer().address(), 0, QV_API_VERSION_6);
    request(connection, data[0]);
  } catch (const vexal::QVException&) {
    // A reply refused with the library's exception is an expected outcome; so are malformed messages and
    // the peer closing, which end the call with the library's texts.
  } catch (const kj::Exception& e) {
    // The RPC library's own text (source positions, stack addresses) must never reach a caller.
    std::fprintf(stderr, "the RPC library's own error escaped: %s\n", e.getDescription().cStr());
    std::abort();
  }
  connection.disconnect();
  return 0;
}
