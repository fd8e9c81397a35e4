// Fuzz entry: the server's side of the handshake. The connection reads the greeting line, answers
// with its request line and waits for the hello message; one synchronisation follows a handshake
// that succeeded.
//
// Input: level selector, receive size, the greeting line up to its line feed, then the byte stream.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "connection/binmsg/fuzz/FuzzConnection.h"
#include "connection/support/ScriptedSocket.h"
#include "foundation/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const QVAPIVersion_enum level = vexal::test::fuzzLevel(data[0]);
  const size_t step = 1 + data[1] % 64;
  const auto* begin = data + 2;
  const auto* end = data + size;
  const auto* lineEnd = static_cast<const uint8_t*>(std::memchr(begin, '\n', end - begin));
  const std::string banner(begin, lineEnd ? lineEnd : end);
  std::vector<unsigned char> script(lineEnd ? lineEnd + 1 : end, end);

  vexal::BinmsgConnection connection(vexal::test::fuzzTimeouts(), vexal::test::steppingClock());
  try {
    connection.connectOver(std::make_unique<vexal::test::ScriptedSocket>(banner, std::move(script), step), level);
    connection.sync();
  } catch (const vexal::QVException&) {
    // Refusing the server with the library's exception is the expected outcome of most inputs.
  }
  return 0;
}
