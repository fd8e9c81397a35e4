// A data-server peer in a process of its own, as a data server always is: it streams demodulator
// samples to the one client that connects, then waits until that client closes.
//
//     demod_stream_peer SAMPLES_PER_MESSAGE TIMING STREAM_BYTES
//
// TIMING is a test::StreamTiming (0 repeated stamps, 1 advancing stamps, 2 real time). The peer
// listens on a free loopback port and writes its number as one line to its standard output.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "connection/support/DemodStreamPeer.h"
#include "connection/support/LoopbackPeer.h"

int main(int argc, char** argv) {
  using namespace vexal::test;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SAMPLES_PER_MESSAGE TIMING STREAM_BYTES\n", argv[0]);
    return 2;
  }
  const auto samplesPerMessage = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const auto timing = static_cast<StreamTiming>(std::strtol(argv[2], nullptr, 10));
  const uint64_t streamBytes = std::strtoull(argv[3], nullptr, 10);
  if (samplesPerMessage == 0 || timing < StreamTiming::repeatedStamps || timing > StreamTiming::realTime) return 2;
  const DemodStream stream(samplesPerMessage, streamBytes, false, timing);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const uint16_t port = bindToFreeLoopbackPort(listener);
  if (port == 0 || ::listen(listener, 1) != 0) return 1;
  std::printf("%u\n", static_cast<unsigned>(port));
  std::fflush(stdout);
  const int connection = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  if (connection < 0) return 1;
  stream.serve(connection);
  ::close(connection);
  return 0;
}
