// Streaming throughput over loopback: demodulator samples delivered by poll, next to a plain socket
// read of the same byte stream from the same peer.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "connection/binmsg/BinmsgConnection.h"
#include "connection/support/BlockBuilder.h"
#include "connection/support/LoopbackPeer.h"

namespace {

using namespace vexal;

constexpr uint32_t samplesPerMessage = 1000;
constexpr uint64_t demodRecordBytes = 64;
constexpr uint64_t streamBytes = uint64_t{128} << 20;
const std::string demodPath = "/dev1234/demods/0/sample";
/// Header, value type, count, path and the records of one message.
const uint64_t messageBytes = 12 + 8 + demodPath.size() + samplesPerMessage * demodRecordBytes;

/// One stretch of demodulator messages, as a data server streams a subscribed demodulator.
const test::Bytes& demodStretch() {
  static const test::Bytes stretch = [] {
    test::Bytes out;
    const auto message =
        test::plainBlock(15, 0,
                         test::nodeDataPayload(3, samplesPerMessage, demodPath,
                                               test::patternBytes(samplesPerMessage * demodRecordBytes, 5)));
    while (out.size() + message.size() <= (uint64_t{8} << 20))
      test::putBytes(out, message);
    return out;
  }();
  return stretch;
}

uint64_t messagesPerStream() {
  const uint64_t perStretch = demodStretch().size() / messageBytes;
  return (streamBytes / demodStretch().size()) * perStretch;
}

void sendAll(int socket, const unsigned char* data, size_t size) {
  for (size_t sent = 0; sent < size;) {
    const ssize_t n = ::send(socket, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0)
      return;
    sent += static_cast<size_t>(n);
  }
}

/// The server side: banner, the client's line, hello, then the stream, then it waits for the close.
void streamingServer(int socket) {
  const std::string banner = "qvDataServer V22.02 revision 220226577, benchmark peer\r\n";
  sendAll(socket, reinterpret_cast<const unsigned char*>(banner.data()), banner.size());
  for (char c = 0; c != '\n';)
    if (::recv(socket, &c, 1, 0) != 1)
      return;
  test::Bytes hello;
  test::putU16(hello, 22);
  test::putU16(hello, 2);
  test::putU16(hello, 26577);
  const auto block = test::plainBlock(1, 0, hello);
  sendAll(socket, block.data(), block.size());
  const test::Bytes& stretch = demodStretch();
  for (uint64_t sent = 0; sent + stretch.size() <= streamBytes; sent += stretch.size())
    sendAll(socket, stretch.data(), stretch.size());
  char drain[256];
  while (::recv(socket, drain, sizeof drain, 0) > 0) {
  }
}

void BM_PollDemodStream(benchmark::State& state) {
  auto event = std::make_unique<QVEvent>();
  const uint64_t messages = messagesPerStream();
  uint64_t samples = 0;
  for (auto _ : state) {
    test::LoopbackPeer peer(streamingServer);
    BinmsgConnection connection;
    connection.connect("127.0.0.1", peer.port(), QV_API_VERSION_6);
    for (uint64_t received = 0; received < messages;) {
      connection.poll(*event, 1000);
      if (event->valueType == 0)
        break;
      samples += event->count;
      ++received;
    }
    connection.disconnect();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * messages * messageBytes));
  state.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PollDemodStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainSocketReadOfTheSameStream(benchmark::State& state) {
  const uint64_t bytes = (streamBytes / demodStretch().size()) * demodStretch().size();
  std::vector<char> buffer(1 << 20);
  uint64_t total = 0;
  for (auto _ : state) {
    test::LoopbackPeer peer(streamingServer);
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(peer.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      state.SkipWithError("connect failed");
      break;
    }
    for (char c = 0; c != '\n';)
      ::recv(socket, &c, 1, 0);
    const std::string line = "proto bin v4 r369256401\n";
    ::send(socket, line.data(), line.size(), MSG_NOSIGNAL);
    uint64_t received = 0;
    const uint64_t wanted = bytes + 18;  // the hello block comes first
    while (received < wanted) {
      const ssize_t n = ::recv(socket, buffer.data(), buffer.size(), 0);
      if (n <= 0)
        break;
      received += static_cast<uint64_t>(n);
    }
    total += received;
    ::close(socket);
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
  state.counters["samples/s"] = benchmark::Counter(static_cast<double>(total) / messageBytes * samplesPerMessage,
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainSocketReadOfTheSameStream)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
