// A Cap'n Proto message stream whose readers may traverse only as much as each message's own size allows.
#pragma once

#include <cstdint>

#include <capnp/serialize-async.h>

namespace vexal {

/// Reads and writes the messages of an RPC connection on a byte stream, giving each message it reads a
/// traversal limit from that message's own size instead of one fixed limit for all. Cap'n Proto
/// charges a list of empty elements one word per element, so under a fixed limit that real replies
/// need (hundreds of megabytes) a reply of a few words could make its reader walk and the caller
/// store millions of elements. A real message is traversed a few times at most, so a multiple of its
/// words, with a floor for small messages, refuses no real reply. The size a message announces is
/// checked against the limit of the reader options but never trusted for memory: a message's room
/// grows with the bytes that arrived, so a peer that announces a gigabyte and sends a few bytes costs
/// no more than those bytes.
class BoundedMessageStream final : public capnp::MessageStream {
 public:
  /// Room first given to a message's segments, in words; it doubles as bytes fill it.
  static constexpr uint64_t initialMessageWords = uint64_t{1} << 13;
  /// Words a message may be traversed per word it holds, and at least, whatever its size.
  static constexpr uint64_t traversalWordsPerWord = 8;
  static constexpr uint64_t minimumTraversalWords = uint64_t{1} << 16;

  explicit BoundedMessageStream(kj::AsyncIoStream& stream) : stream_(stream), inner_(stream) {}
  BoundedMessageStream(const BoundedMessageStream&) = delete;
  BoundedMessageStream& operator=(const BoundedMessageStream&) = delete;

  /// The limit a message of this many words is read with: never above the limit of `options`,
  /// which also bounds the size of a message the stream accepts at all.
  static uint64_t traversalLimit(uint64_t messageWords, const capnp::ReaderOptions& options);

  kj::Promise<kj::Maybe<capnp::MessageReaderAndFds>> tryReadMessage(kj::ArrayPtr<kj::AutoCloseFd> fdSpace,
                                                                    capnp::ReaderOptions options,
                                                                    kj::ArrayPtr<capnp::word> scratchSpace) override;
  kj::Promise<void> writeMessage(kj::ArrayPtr<const int> fds,
                                 kj::ArrayPtr<const kj::ArrayPtr<const capnp::word>> segments) override;
  kj::Promise<void> writeMessages(kj::ArrayPtr<kj::ArrayPtr<const kj::ArrayPtr<const capnp::word>>> messages) override;
  kj::Maybe<int> getSendBufferSize() override;
  kj::Promise<void> end() override;

  /// The peer closed or reset the connection, or a read or write on it failed: a failure of the RPC
  /// system is then the lost connection, not a refusal of what the peer sent.
  bool peerGone() const { return peerGone_; }

 private:
  kj::AsyncIoStream& stream_;
  /// Writes go through Cap'n Proto's own stream.
  capnp::AsyncIoMessageStream inner_;
  bool peerGone_ = false;
};

}  // namespace vexal
