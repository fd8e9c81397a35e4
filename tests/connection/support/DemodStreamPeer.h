// Benchmark helper: an in-process data-server peer that streams demodulator samples once subscribed,
// and a plain socket client that reads the same stream with no library in between.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "connection/support/BlockBuilder.h"
#include "connection/support/LoopbackPeer.h"

namespace vexal::test {

/// How the time stamps of a stream run and how fast the peer sends it.
enum class StreamTiming {
  /// Every message carries the same time stamps, sent as fast as the reader takes them: a backlog
  /// whose stamps promise far fewer samples than arrive.
  repeatedStamps,
  /// Time stamps advance by `ticksPerSample` from message to message, sent as fast as the reader
  /// takes them: a backlog of a consistent stream.
  advancingStamps,
  /// Advancing time stamps, each message sent when the clock of its stamps reaches it (the clock
  /// ticking at `ticksPerSecond`): a stream read at real time.
  realTime,
};

/// The byte stream of one subscribed demodulator: messages of `samplesPerMessage` 64-byte records,
/// repeated until about `totalBytes`. The peer answers the first request (the subscription) and
/// then sends the stream, or nothing at all when it is `idle`.
class DemodStream {
 public:
  static constexpr uint64_t recordBytes = 64;
  static constexpr uint16_t subscribedReply = 12;
  static constexpr uint64_t ticksPerSample = 60;
  static constexpr double ticksPerSecond = 60e6;

  DemodStream(uint32_t samplesPerMessage, uint64_t totalBytes, bool idle = false,
              StreamTiming timing = StreamTiming::repeatedStamps)
      : samplesPerMessage_(samplesPerMessage),
        idle_(idle),
        timing_(timing) {
    std::vector<unsigned char> records(samplesPerMessage * recordBytes);
    for (uint32_t i = 0; i < samplesPerMessage; ++i) {
      const uint64_t timestamp = ticksPerSample * (uint64_t{i} + 1);
      std::memcpy(records.data() + i * recordBytes, &timestamp, sizeof timestamp);
      for (uint64_t byte = 8; byte < recordBytes; ++byte)
        records[i * recordBytes + byte] = static_cast<unsigned char>(i + byte);
    }
    message_ = plainBlock(15, 0, nodeDataPayload(3, samplesPerMessage, path(), records));
    const uint64_t perStretch = std::max<uint64_t>(1, (uint64_t{8} << 20) / message_.size());
    for (uint64_t i = 0; i < perStretch; ++i) putBytes(stretch_, message_);
    stretches_ = std::max<uint64_t>(1, totalBytes / stretch_.size());
  }

  static const std::string& path() {
    static const std::string demodPath = "/dev1234/demods/0/sample";
    return demodPath;
  }
  uint64_t streamBytes() const { return idle_ ? 0 : stretches_ * stretch_.size(); }
  uint64_t samples() const { return streamBytes() / message_.size() * samplesPerMessage_; }
  uint64_t messageBytes() const { return message_.size(); }
  uint32_t samplesPerMessage() const { return samplesPerMessage_; }
  StreamTiming timing() const { return timing_; }

  /// The peer's side of one connection: banner, hello, the subscription's reply, the stream, then
  /// it waits until the client closes.
  void serve(int socket) const {
    // Each message goes out as it is sent, as a data server sends its stream: with the sender's
    // coalescing on, a message smaller than a segment waits for the acknowledgement of the one before,
    // which the reader's system may hold back for 40 ms, so that the last message of a stream came
    // that much late to either reader, whichever way it reads.
    const int noDelay = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // Advancing stamps are written into a copy of the stretch before each send.
    Bytes stretch = stretch_;
    if (!greetAndAcceptSubscription(socket)) return;
    const uint64_t messages = stretch.size() / message_.size();
    const uint64_t recordsAt = message_.size() - samplesPerMessage_ * recordBytes;
    const auto start = std::chrono::steady_clock::now();
    uint64_t sent = 0;  // samples
    for (uint64_t i = 0; i < (idle_ ? 0 : stretches_); ++i) {
      if (timing_ == StreamTiming::repeatedStamps) {
        if (!sendAll(socket, stretch.data(), stretch.size())) return;
        continue;
      }
      for (uint64_t m = 0; m < messages; ++m) {
        unsigned char* message = stretch.data() + m * message_.size();
        for (uint64_t k = 0; k < samplesPerMessage_; ++k) {
          const uint64_t timestamp = ticksPerSample * (sent + k + 1);
          std::memcpy(message + recordsAt + k * recordBytes, &timestamp, sizeof timestamp);
        }
        if (timing_ == StreamTiming::realTime) {
          std::this_thread::sleep_until(
              start + std::chrono::nanoseconds(
                          static_cast<int64_t>(1e9 * static_cast<double>(sent * ticksPerSample) / ticksPerSecond)));
          if (!sendAll(socket, message, message_.size())) return;
        }
        sent += samplesPerMessage_;
      }
      if (timing_ == StreamTiming::advancingStamps && !sendAll(socket, stretch.data(), stretch.size())) return;
    }
    char drain[256];
    while (::recv(socket, drain, sizeof drain, 0) > 0) {
    }
  }

  /// The peer's side of the start of a connection: banner, hello, and the reply to the first request
  /// (the subscription). False when the client went away.
  static bool greetAndAcceptSubscription(int socket) {
    const std::string banner = "qvDataServer V22.02 revision 220226577, benchmark peer\r\n";
    if (!sendAll(socket, banner.data(), banner.size())) return false;
    for (char c = 0; c != '\n';)
      if (::recv(socket, &c, 1, 0) != 1) return false;
    Bytes hello;
    putU16(hello, 22);
    putU16(hello, 2);
    putU16(hello, 26577);
    const Bytes helloBlock = plainBlock(1, 0, hello);
    if (!sendAll(socket, helloBlock.data(), helloBlock.size())) return false;
    unsigned char header[12];
    if (!receiveAll(socket, header, sizeof header)) return false;
    uint32_t length = 0;
    uint16_t reference = 0;
    std::memcpy(&length, header + 4, sizeof length);
    std::memcpy(&reference, header + 8, sizeof reference);
    std::vector<unsigned char> rest(length > sizeof header ? length - sizeof header : 0);
    if (!receiveAll(socket, rest.data(), rest.size())) return false;
    const Bytes reply = plainBlock(subscribedReply, reference, {});
    return sendAll(socket, reply.data(), reply.size());
  }

  /// A plain client: connects, answers the banner, subscribes and reads the reply; the stream
  /// follows on the returned socket (-1 when any step failed).
  static int connectPlain(uint16_t port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int size = 1 << 20;
    ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(socket);
      return -1;
    }
    for (char c = 0; c != '\n';)
      if (::recv(socket, &c, 1, 0) != 1) {
        ::close(socket);
        return -1;
      }
    const std::string line = "proto bin v4 r369256401\n";
    const Bytes subscribe = pathBlock(11, 1, path(), {});
    unsigned char hello[18];
    unsigned char reply[12];
    if (!sendAll(socket, line.data(), line.size()) || !receiveAll(socket, hello, sizeof hello) ||
        !sendAll(socket, subscribe.data(), subscribe.size()) || !receiveAll(socket, reply, sizeof reply)) {
      ::close(socket);
      return -1;
    }
    return socket;
  }

  static bool sendAll(int socket, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t sent = 0; sent < size;) {
      const ssize_t n = ::send(socket, bytes + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  static bool receiveAll(int socket, void* data, size_t size) {
    auto* bytes = static_cast<unsigned char*>(data);
    for (size_t got = 0; got < size;) {
      const ssize_t n = ::recv(socket, bytes + got, size - got, 0);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  uint32_t samplesPerMessage_;
  bool idle_;
  StreamTiming timing_;
  Bytes message_;
  Bytes stretch_;
  uint64_t stretches_ = 0;
};

/// A subscribed peer that sends its blocks one at a time, each once the test allows it, and then waits
/// until the client closes; or closes after the first `cutBytes` of block `cutBlock`.
class PacedBlocks {
 public:
  explicit PacedBlocks(std::vector<Bytes> blocks) : blocks_(std::move(blocks)) {}
  void cutAfter(size_t block, size_t bytes) {
    cutBlock_ = block;
    cutBytes_ = bytes;
  }
  /// Lets the next block go.
  void allow() { permits_.release(); }
  void serve(int socket) {
    if (!DemodStream::greetAndAcceptSubscription(socket)) return;
    for (size_t i = 0; i < blocks_.size(); ++i) {
      // A test that failed early allows no more: the peer gives up instead of holding its thread.
      if (!permits_.try_acquire_for(std::chrono::seconds(10))) return;
      const size_t size = i == cutBlock_ ? cutBytes_ : blocks_[i].size();
      if (!DemodStream::sendAll(socket, blocks_[i].data(), size)) return;
      if (i == cutBlock_) {
        ::shutdown(socket, SHUT_RDWR);
        return;
      }
    }
    char drain[256];
    while (::recv(socket, drain, sizeof drain, 0) > 0) {
    }
  }

 private:
  std::vector<Bytes> blocks_;
  std::counting_semaphore<> permits_{0};
  size_t cutBlock_ = SIZE_MAX;
  size_t cutBytes_ = 0;
};

/// A node-data block of `count` demodulator samples of `path`, time stamps 60 ticks apart from
/// `firstStamp` on, their other bytes a pattern of the stamp; `claimed` is the count its head states
/// (0: `count`).
inline Bytes demodBlock(const std::string& path, uint64_t firstStamp, uint32_t count, uint32_t claimed = 0) {
  std::vector<unsigned char> records(uint64_t{count} * DemodStream::recordBytes);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t stamp = firstStamp + uint64_t{60} * i;
    std::memcpy(records.data() + i * DemodStream::recordBytes, &stamp, sizeof stamp);
    for (uint64_t byte = 8; byte < DemodStream::recordBytes; ++byte)
      records[i * DemodStream::recordBytes + byte] = static_cast<unsigned char>(stamp / 60 + byte);
  }
  return plainBlock(15, 0, nodeDataPayload(3, claimed != 0 ? claimed : count, path, records));
}

/// Processor seconds (user and system) the calling thread has used so far.
inline double threadCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

/// What a plain client got of one whole stream: its bytes, the seconds the reading took and the
/// processor seconds the reading thread used meanwhile.
struct PlainRead {
  bool connected = false;
  uint64_t bytes = 0;
  double seconds = 0;
  double cpuSeconds = 0;
};

/// Bytes a plain receive takes at most.
inline constexpr size_t plainReceiveBytes = size_t{1} << 20;

/// Reads `wanted` bytes of a stream from the connected `socket` with plain `recv` calls: the yardstick the
/// library's polls are measured against. Every receive goes to the start of `buffer`; with a `keptSpan`, each one
/// goes behind the last instead, and to the start again once `keptSpan` bytes lie before it: a reader
/// that keeps what a poll of that many bytes brings, as a poll's tree keeps its samples. `buffer` holds
/// `keptSpan` + `plainReceiveBytes` bytes. The result counts the bytes, not the seconds.
inline PlainRead readPlainly(int socket, uint64_t wanted, std::vector<char>& buffer, size_t keptSpan = 0) {
  PlainRead result;
  result.connected = true;
  size_t at = 0;
  while (result.bytes < wanted) {
    if (at > keptSpan) at = 0;
    const ssize_t n =
        ::recv(socket, buffer.data() + at, std::min<uint64_t>(plainReceiveBytes, wanted - result.bytes), 0);
    if (n <= 0) break;
    result.bytes += static_cast<uint64_t>(n);
    if (keptSpan > 0) at += static_cast<size_t>(n);
  }
  return result;
}

/// Serves `stream` from a loopback peer and reads all of it as `readPlainly` does, timed.
inline PlainRead readStreamPlainly(const DemodStream& stream, std::vector<char>& buffer, size_t keptSpan = 0) {
  LoopbackPeer peer([&stream](int socket) { stream.serve(socket); });
  const int socket = DemodStream::connectPlain(peer.port());
  if (socket < 0) return {};
  const auto start = std::chrono::steady_clock::now();
  const double cpu = threadCpuSeconds();
  PlainRead result = readPlainly(socket, stream.streamBytes(), buffer, keptSpan);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.cpuSeconds = threadCpuSeconds() - cpu;
  ::close(socket);
  return result;
}

/// What a plain-read benchmark counted: the samples that arrived, the seconds the reading took and
/// the processor seconds it used.
struct PlainReadTotals {
  uint64_t samples = 0;
  double seconds = 0;
  double cpuSeconds = 0;
};

/// The timed loop of a plain-read benchmark (`state` is a benchmark::State): every iteration reads the
/// whole stream (keeping `keptSpan` bytes as `readStreamPlainly` does) and is timed by the reading alone;
/// a failed connection or missing bytes are errors.
template <typename State>
PlainReadTotals timePlainReads(State& state, const DemodStream& stream, size_t keptSpan = 0) {
  std::vector<char> buffer(keptSpan + plainReceiveBytes);
  PlainReadTotals totals;
  for (auto _ : state) {
    const PlainRead read = readStreamPlainly(stream, buffer, keptSpan);
    if (!read.connected) {
      state.SkipWithError("connect failed");
      break;
    }
    state.SetIterationTime(read.seconds);
    totals.seconds += read.seconds;
    totals.cpuSeconds += read.cpuSeconds;
    totals.samples += read.bytes / stream.messageBytes() * stream.samplesPerMessage();
    if (read.bytes != stream.streamBytes()) state.SkipWithError("bytes missing");
  }
  return totals;
}

}  // namespace vexal::test
