#include "connection/capnp/BoundedMessageStream.h"

#include <algorithm>
#include <vector>

#include <capnp/message.h>
#include <kj/exception.h>

#include "foundation/utilities/GrowingBytes.h"

namespace vexal {

namespace {

// Cap'n Proto's stream reader refuses messages of more segments than this.
constexpr uint64_t maxSegments = 512;
constexpr size_t wordBytes = sizeof(capnp::word);

uint32_t littleEndian32(const kj::byte* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

/// Starts a transfer on the byte stream and passes its failure on, noting that the peer is gone. The
/// stream may fail at once (a send to a closed peer) or later.
template <class Transfer>
auto notingLoss(Transfer&& transfer, bool& peerGone) {
  using Result = decltype(kj::evalNow(transfer));
  return kj::evalNow(kj::fwd<Transfer>(transfer)).catch_([&peerGone](kj::Exception&& failure) -> Result {
    peerGone = true;
    return kj::mv(failure);
  });
}

[[noreturn]] void refused(const char* reason) { kj::throwFatalException(KJ_EXCEPTION(FAILED, reason)); }

/// One message read from the stream: the segment table (the count less one and each segment's size in
/// words, 32-bit little endian, padded to whole words), then the segments. The sizes come from the
/// peer, so they bound the message but never an allocation: the segments are gathered in room that
/// grows with the bytes that arrived, doubling from `BoundedMessageStream::initialMessageWords`.
class MessageRead {
 public:
  MessageRead(kj::AsyncInputStream& stream, const capnp::ReaderOptions& options, bool& peerGone)
      : stream_(stream),
        options_(options),
        peerGone_(peerGone) {}

  kj::Promise<kj::Maybe<capnp::MessageReaderAndFds>> run() {
    return notingLoss([this] { return stream_.tryRead(first_, sizeof first_, sizeof first_); }, peerGone_)
        .then([this](size_t got) {
          // The stream ended between messages: a promise of no message (a promise made from nullptr alone
          // would be an empty one, which the event loop cannot run).
          if (got == 0) {
            peerGone_ = true;
            return kj::Promise<kj::Maybe<capnp::MessageReaderAndFds>>(kj::Maybe<capnp::MessageReaderAndFds>());
          }
          return readTable(got);
        });
  }

 private:
  [[noreturn]] void endedEarly() {
    peerGone_ = true;
    kj::throwFatalException(KJ_EXCEPTION(DISCONNECTED, "Premature EOF: the message ends before its size."));
  }

  kj::Promise<kj::Maybe<capnp::MessageReaderAndFds>> readTable(size_t got) {
    if (got < sizeof first_) endedEarly();
    const uint64_t count = uint64_t{littleEndian32(first_)} + 1;
    if (count > maxSegments) refused("Message has too many segments.");
    sizes_.push_back(littleEndian32(first_ + 4));
    // The sizes after the first, padded to a whole word.
    table_ = kj::heapArray<kj::byte>((count & ~uint64_t{1}) * 4);
    return readExactly(table_.begin(), table_.size()).then([this, count]() {
      for (uint64_t id = 1; id < count; ++id) sizes_.push_back(littleEndian32(table_.begin() + 4 * (id - 1)));
      for (uint32_t size : sizes_) totalWords_ += size;
      if (totalWords_ > options_.traversalLimitInWords)
        refused("Message is too large. To increase the limit on the receiving end, see capnp::ReaderOptions.");
      // A byte stream carries no file descriptors.
      return readSegments().then([this]() -> kj::Maybe<capnp::MessageReaderAndFds> {
        return capnp::MessageReaderAndFds{makeReader(), nullptr};
      });
    });
  }

  /// Fills the room it has; once full and more is announced, the room doubles (at most to the
  /// announced size) and the next bytes are awaited.
  kj::Promise<void> readSegments() {
    const size_t total = totalWords_ * wordBytes;
    if (filled_ == total) return kj::READY_NOW;
    if (filled_ == words_.capacity()) grow();
    const size_t room = words_.capacity() - filled_;
    return readExactly(words_.data() + filled_, room).then([this, room]() {
      filled_ += room;
      return readSegments();
    });
  }

  /// Waits for exactly `size` bytes; the stream ending before them ends the connection.
  kj::Promise<void> readExactly(kj::byte* target, size_t size) {
    if (size == 0) return kj::READY_NOW;
    return notingLoss([this, target, size] { return stream_.tryRead(target, size, size); }, peerGone_)
        .then([this, size](size_t got) {
          if (got < size) endedEarly();
        });
  }

  void grow() {
    const uint64_t doubled =
        std::max<uint64_t>(BoundedMessageStream::initialMessageWords, 2 * (words_.capacity() / wordBytes));
    // Grown in place where the allocator can, so a message that arrives whole costs about what one
    // allocation of its size would.
    words_.reserve(std::min<uint64_t>(totalWords_, doubled) * wordBytes);
  }

  kj::Own<capnp::MessageReader> makeReader() {
    auto segments = kj::heapArray<kj::ArrayPtr<const capnp::word>>(sizes_.size());
    // The allocator's blocks are aligned for any type, words included.
    const auto* at = reinterpret_cast<const capnp::word*>(words_.data());
    for (size_t id = 0; id < sizes_.size(); ++id) {
      segments[id] = kj::arrayPtr(at, sizes_[id]);
      at += sizes_[id];
    }
    capnp::ReaderOptions bounded = options_;
    bounded.traversalLimitInWords = BoundedMessageStream::traversalLimit(totalWords_, options_);
    auto reader = kj::heap<capnp::SegmentArrayMessageReader>(segments.asPtr(), bounded);
    return reader.attach(kj::mv(segments), kj::mv(words_));
  }

  kj::AsyncInputStream& stream_;
  capnp::ReaderOptions options_;
  bool& peerGone_;
  kj::byte first_[wordBytes] = {};
  kj::Array<kj::byte> table_;
  std::vector<uint32_t> sizes_;
  uint64_t totalWords_ = 0;
  /// The segments' room, in whole words; `filled_` bytes of it arrived.
  GrowingBytes words_;
  size_t filled_ = 0;
};

}  // namespace

uint64_t BoundedMessageStream::traversalLimit(uint64_t messageWords, const capnp::ReaderOptions& options) {
  const uint64_t proportional = std::max(messageWords * traversalWordsPerWord, minimumTraversalWords);
  return std::min<uint64_t>(proportional, options.traversalLimitInWords);
}

kj::Promise<kj::Maybe<capnp::MessageReaderAndFds>>
BoundedMessageStream::tryReadMessage(kj::ArrayPtr<kj::AutoCloseFd> fdSpace, capnp::ReaderOptions options,
                                     kj::ArrayPtr<capnp::word> scratchSpace) {
  // The segments always get room of their own: a message outlives the next read.
  (void)fdSpace;
  (void)scratchSpace;
  auto read = kj::heap<MessageRead>(stream_, options, peerGone_);
  auto message = read->run();
  return message.attach(kj::mv(read));
}

kj::Promise<void> BoundedMessageStream::writeMessage(kj::ArrayPtr<const int> fds,
                                                     kj::ArrayPtr<const kj::ArrayPtr<const capnp::word>> segments) {
  return notingLoss([&] { return inner_.writeMessage(fds, segments); }, peerGone_);
}

kj::Promise<void>
BoundedMessageStream::writeMessages(kj::ArrayPtr<kj::ArrayPtr<const kj::ArrayPtr<const capnp::word>>> messages) {
  return notingLoss([&] { return inner_.writeMessages(messages); }, peerGone_);
}

kj::Maybe<int> BoundedMessageStream::getSendBufferSize() { return inner_.getSendBufferSize(); }

kj::Promise<void> BoundedMessageStream::end() {
  return notingLoss([this] { return inner_.end(); }, peerGone_);
}

}  // namespace vexal
