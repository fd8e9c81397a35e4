#include "connection/capnp/BoundedMessageStream.h"

#include <algorithm>
#include <vector>

#include <capnp/message.h>

namespace vexal {

namespace {

// Cap'n Proto's stream reader refuses messages of more segments than this.
constexpr unsigned maxSegments = 512;

// The same segments under a reader with the message's own limit. The segments stay in the reader
// that received them, which the new reader keeps; that one is never traversed.
kj::Own<capnp::MessageReader> rebound(kj::Own<capnp::MessageReader> received, const capnp::ReaderOptions& options) {
  std::vector<kj::ArrayPtr<const capnp::word>> segments;
  uint64_t words = 0;
  for (unsigned id = 0; id < maxSegments; ++id) {
    const auto segment = received->getSegment(id);
    segments.push_back(segment);
    words += segment.size();
  }
  // Missing segments read as empty ones, as the reader treats them; the trailing ones are dropped.
  while (!segments.empty() && segments.back().size() == 0) {
    segments.pop_back();
  }
  auto table = kj::heapArray<kj::ArrayPtr<const capnp::word>>(segments.begin(), segments.end());
  capnp::ReaderOptions bounded = options;
  bounded.traversalLimitInWords = BoundedMessageStream::traversalLimit(words, options);
  auto reader = kj::heap<capnp::SegmentArrayMessageReader>(table.asPtr(), bounded);
  return reader.attach(kj::mv(table), kj::mv(received));
}

}  // namespace

uint64_t BoundedMessageStream::traversalLimit(uint64_t messageWords, const capnp::ReaderOptions& options) {
  const uint64_t proportional = std::max(messageWords * traversalWordsPerWord, minimumTraversalWords);
  return std::min<uint64_t>(proportional, options.traversalLimitInWords);
}

kj::Promise<kj::Maybe<capnp::MessageReaderAndFds>>
BoundedMessageStream::tryReadMessage(kj::ArrayPtr<kj::AutoCloseFd> fdSpace, capnp::ReaderOptions options,
                                     kj::ArrayPtr<capnp::word> scratchSpace) {
  return inner_.tryReadMessage(fdSpace, options, scratchSpace)
      .then([options](kj::Maybe<capnp::MessageReaderAndFds>&& message) {
        KJ_IF_MAYBE (received, message) {
          received->reader = rebound(kj::mv(received->reader), options);
        }
        return kj::mv(message);
      });
}

kj::Promise<void> BoundedMessageStream::writeMessage(kj::ArrayPtr<const int> fds,
                                                     kj::ArrayPtr<const kj::ArrayPtr<const capnp::word>> segments) {
  return inner_.writeMessage(fds, segments);
}

kj::Promise<void>
BoundedMessageStream::writeMessages(kj::ArrayPtr<kj::ArrayPtr<const kj::ArrayPtr<const capnp::word>>> messages) {
  return inner_.writeMessages(messages);
}

kj::Maybe<int> BoundedMessageStream::getSendBufferSize() { return inner_.getSendBufferSize(); }

kj::Promise<void> BoundedMessageStream::end() { return inner_.end(); }

}  // namespace vexal
