// Writes of the binary message connection: scalar and byte writes in the four modes with their
// acknowledged values, transactions, and the chunked vector upload.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <type_traits>

#include "connection/binmsg/BinmsgConnection.h"
#include "connection/binmsg/BinmsgMessageTypes.h"
#include "connection/binmsg/framing/LittleEndian.h"
#include "connection/binmsg/framing/PayloadReader.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/platform/Platform.h"
#include "foundation/utilities/NumericHelpers.h"
#include "foundation/utilities/VectorElementType.h"

namespace vexal {

namespace {

constexpr uint16_t complexNodeStatus = QV_ERROR_NOT_SUPPORTED;
constexpr uint16_t unexpectedReplyStatus = QV_ERROR_COMMAND;
constexpr uint32_t vectorChunkBytes = 1024;
/// How often an upload waiting for its answers asks its cancel callback.
constexpr int64_t cancelCheckMilliseconds = 100;
constexpr uint8_t beginMark = 0;
constexpr uint8_t endMark = 1;

/// Request types, acknowledged value type and payload of each scalar kind.
template <typename T>
struct NumericWrite;

template <>
struct NumericWrite<double> {
  static constexpr MessageType normal = binmsg::setDoubleRequest;
  static constexpr MessageType synchronous = binmsg::syncSetDoubleRequest;
  static constexpr bool complex = false;
  static void append(std::vector<unsigned char>& payload, double value) { appendLittleEndian(payload, value); }
};

template <>
struct NumericWrite<int64_t> {
  static constexpr MessageType normal = binmsg::setIntegerRequest;
  static constexpr MessageType synchronous = binmsg::syncSetIntegerRequest;
  static constexpr bool complex = false;
  static void append(std::vector<unsigned char>& payload, int64_t value) { appendLittleEndian(payload, value); }
};

template <>
struct NumericWrite<std::complex<double>> {
  static constexpr MessageType normal = binmsg::setComplexRequest;
  static constexpr MessageType synchronous = binmsg::syncSetComplexRequest;
  static constexpr bool complex = true;
  static void append(std::vector<unsigned char>& payload, std::complex<double> value) {
    appendLittleEndian(payload, value.real());
    appendLittleEndian(payload, value.imag());
  }
};

// A type mismatch of the node and the write, which a caller (a settings load) can tell from a failure of
// the connection.
[[noreturn]] void throwComplexNode(const std::string& path) {
  VEXAL_THROW(QVTypeMismatchException("Writing to the complex node '" + path +
                                      "' with set double or integer is not supported. Use setComplex instead."));
}

/// The acknowledged value of the variant `T` from a reply of value type 1, 2 or 34.
template <typename T>
std::optional<T> acknowledgedValue(uint16_t valueType, PayloadCursor cursor, PayloadCursor end) {
  if constexpr (std::is_same_v<T, std::complex<double>>) {
    readUInt64(cursor, end);
    const double re = std::bit_cast<double>(readUInt64(cursor, end));
    const double im = std::bit_cast<double>(readUInt64(cursor, end));
    return T(re, im);
  } else {
    if (valueType == QV_VALUE_TYPE_COMPLEX_DATA) return std::nullopt;
    const uint64_t bits = readUInt64(cursor, end);
    if (valueType == QV_VALUE_TYPE_DOUBLE_DATA) {
      const double value = std::bit_cast<double>(bits);
      // The server's double may lie beyond the 64-bit range (or be NaN): saturate, never cast out of range.
      if constexpr (std::is_same_v<T, int64_t>)
        return doubleToInt64(value);
      else
        return value;
    }
    return static_cast<T>(std::bit_cast<int64_t>(bits));
  }
}

}  // namespace

template <typename T>
std::optional<T> BinmsgConnection::processSetNumericReply(uint16_t reference, const std::string& path,
                                                          BinmsgRequestEngine::Deadline deadline) {
  const SessionRawSequence reply = engine_.pollAndWaitForMsgRef(reference, deadline);
  if (reply.type == binmsg::commandStatus) {
    const uint16_t status = readReplyCode(reply);
    if (NumericWrite<T>::complex && status == complexNodeStatus) throwComplexNode(path);
    BinmsgRequestEngine::reportWriteRefusal(reply);
  }
  if (reply.type != binmsg::setAcceptedReply) BinmsgRequestEngine::reportCommandError(reply);
  BinmsgRequestEngine::handleCommandStatus(reply, path);

  const SessionRawSequence data = waitReply(reference, binmsg::nodeData, deadline);
  PayloadCursor cursor = data.data;
  const PayloadCursor end = data.data + data.length;
  const uint16_t valueType = readUInt16(cursor, end);
  const uint32_t count = readUInt32(cursor, end);
  const uint16_t pathLength = readUInt16(cursor, end);
  const bool real = valueType == QV_VALUE_TYPE_DOUBLE_DATA || valueType == QV_VALUE_TYPE_INTEGER_DATA;
  if (NumericWrite<T>::complex && real) throwComplexNode(path);
  if (!real && valueType != QV_VALUE_TYPE_COMPLEX_DATA)
    VEXAL_THROW(QVException("Illegal data type in numeric reply during processing of set command."));
  if (count != 1) VEXAL_THROW(QVException("A set command should only return a single value as reply."));
  requireBytes(cursor, end, pathLength);
  cursor += pathLength;
  return acknowledgedValue<T>(valueType, cursor, end);
}

ExpectedReplies::Wait BinmsgConnection::writeWait(SetValueMode mode) const {
  const bool waits = mode == SetValueMode::normal || mode == SetValueMode::synchronous ||
                     (mode == SetValueMode::transactional && isArvelServer());
  return waits ? ExpectedReplies::Wait::Reply : ExpectedReplies::Wait::StatusOnly;
}

bool BinmsgConnection::inOpenTransaction() const {
  // A lost connection has no transaction left: a call goes on to fail with the loss.
  return transactionOpen_ && !engine_.lost();
}

void BinmsgConnection::refuseAnswerWaitInTransaction(const std::string& path) const {
  if (!inOpenTransaction()) return;
  VEXAL_THROW(QVAPIException("Cannot write '" + path +
                                 "' and wait for the answer while a transaction is open: the data server answers "
                                 "the writes inside a transaction only when it ends. Use a transactional write, "
                                 "or end the transaction first.",
                             QV_ERROR_NOT_SUPPORTED));
}

template <typename T>
std::optional<T> BinmsgConnection::setNumeric(const std::string& path, T value, SetValueMode mode) {
  if (writeWait(mode) == ExpectedReplies::Wait::Reply) refuseAnswerWaitInTransaction(path);
  std::vector<unsigned char>& payload = startPayload(path);
  NumericWrite<T>::append(payload, value);
  const uint16_t reference = engine_.nextReference(writeWait(mode));
  ClientSocket& socket = engine_.checkConnected();
  socket.transfer(mode == SetValueMode::synchronous ? NumericWrite<T>::synchronous : NumericWrite<T>::normal,
                  reference);
  if (mode == SetValueMode::transactional && !isArvelServer()) {
    engine_.drainIncoming();
    return std::nullopt;
  }
  socket.flush();
  if (mode == SetValueMode::asynchronous) return std::nullopt;
  std::optional<T> acknowledged = processSetNumericReply<T>(reference, path, engine_.replyDeadline());
  return acknowledgedSet_ ? acknowledged : std::nullopt;
}

std::optional<double> BinmsgConnection::setDoubleData(const std::string& path, double value, SetValueMode mode) {
  return setNumeric<double>(path, value, mode);
}

std::optional<int64_t> BinmsgConnection::setIntegerData(const std::string& path, int64_t value, SetValueMode mode) {
  return setNumeric<int64_t>(path, value, mode);
}

std::optional<std::complex<double>> BinmsgConnection::setComplexData(const std::string& path,
                                                                     std::complex<double> value, SetValueMode mode) {
  return setNumeric<std::complex<double>>(path, value, mode);
}

void BinmsgConnection::setBinaryData(const std::string& path, const std::vector<uint8_t>& value, SetValueMode mode) {
  if (value.size() > std::numeric_limits<uint32_t>::max()) VEXAL_THROW(ApiLengthException());
  if (writeWait(mode) == ExpectedReplies::Wait::Reply) refuseAnswerWaitInTransaction(path);
  std::vector<unsigned char>& payload = startPayload(path);
  appendLittleEndian<uint32_t>(payload, static_cast<uint32_t>(value.size()));
  payload.insert(payload.end(), value.begin(), value.end());
  const uint16_t reference = engine_.nextReference(writeWait(mode));
  ClientSocket& socket = engine_.checkConnected();
  socket.transfer(mode == SetValueMode::synchronous ? binmsg::syncSetBytesRequest : binmsg::setBytesRequest, reference);
  if (mode == SetValueMode::transactional && !isArvelServer()) {
    engine_.drainIncoming();
    return;
  }
  socket.flush();
  if (mode == SetValueMode::asynchronous) return;

  const BinmsgRequestEngine::Deadline deadline = engine_.replyDeadline();
  const SessionRawSequence reply = waitReply(reference, binmsg::setAcceptedReply, deadline);
  uint32_t acknowledgements = 1;
  if (isArvelServer()) {
    acknowledgements = BinmsgRequestEngine::handleCommandStatus(reply, path);
  } else {
    PayloadCursor cursor = reply.data;
    switch (readUInt32(cursor, reply.data + reply.length)) {
    case 0: VEXAL_THROW(ApiNotFoundException(path));
    case 1: break;
    case 3: VEXAL_THROW(ApiInvalidKeywordException(std::string(value.begin(), value.end())));
    default: VEXAL_THROW(ApiInternalException());
    }
  }
  for (uint32_t i = 0; i < acknowledgements; ++i) {
    const SessionRawSequence data = waitReply(reference, binmsg::nodeData, deadline);
    PayloadCursor cursor = data.data;
    const PayloadCursor end = data.data + data.length;
    requireBytes(cursor, end, 6);
    if (readUInt16(cursor, end) != QV_VALUE_TYPE_INTEGER_DATA)
      VEXAL_THROW(QVException("Illegal data type of reply of the binary set command."));
    if (readUInt32(cursor, end) != 1)
      VEXAL_THROW(QVException("The binary set command should only return a single value."));
    readShortString(cursor, end);
    if (readUInt64(cursor, end) != value.size()) VEXAL_THROW(ApiInternalException());
  }
}

void BinmsgConnection::beginTransaction() {
  ClientSocket& socket = engine_.checkConnected();
  if (isArvelServer()) return;
  // The server starts its queue afresh at every begin mark: the writes queued before a second one would be
  // reported done and never applied.
  if (inOpenTransaction())
    VEXAL_THROW(QVAPIException("Cannot begin a transaction while one is open: the data server would drop the "
                               "writes queued in the open one. End the open transaction first.",
                               QV_ERROR_NOT_SUPPORTED));
  socket.payloadBuffer().assign(1, beginMark);
  socket.transfer(binmsg::transactionMark, 0);
  transactionOpen_ = true;
  engine_.drainIncoming();
}

void BinmsgConnection::endTransaction() {
  ClientSocket& socket = engine_.checkConnected();
  if (isArvelServer()) {
    legacySync();
    return;
  }
  // Success would tell the caller that writes were applied: none were queued in a transaction since the
  // last end, or a disconnect dropped them.
  if (!transactionOpen_)
    VEXAL_THROW(QVAPIException("Cannot end a transaction: no transaction was open. A transaction is open from "
                               "its begin until its first end, and a disconnect drops it with the writes "
                               "queued in it.",
                               QV_ERROR_GENERAL));
  socket.payloadBuffer().assign(1, endMark);
  // From its end mark on the server answers writes again, whatever it answers to the end.
  transactionOpen_ = false;
  const uint16_t reference = sendRequest(binmsg::transactionMark);
  waitReply(reference, binmsg::transactionAppliedReply, engine_.timeouts().transactionMilliseconds);
}

void BinmsgConnection::setVector(const std::string& path, const void* data, QVVectorElementType_enum elementType,
                                 uint64_t elementCount, SetValueMode mode) {
  ClientSocket& socket = engine_.checkConnected();
  // Outside the transactional mode an upload waits for the answer to every chunk.
  if (mode != SetValueMode::transactional) refuseAnswerWaitInTransaction(path);
  const uint64_t elementSize = elementTypeSize(elementType);
  if (elementSize == 0) VEXAL_THROW(ApiLengthException());
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (elementType == QV_VECTOR_ELEMENT_TYPE_ASCIIZ)
    elementCount = elementCount == 0 ? 0 : strnlen(reinterpret_cast<const char*>(bytes), elementCount);
  const std::shared_ptr<CancelCallback> cancel = cancelCallback_.lock();
  const std::shared_ptr<ProgressCallback> progress = progressCallback_.lock();
  const auto cancelled = [&cancel] { return cancel && cancel->cancel(); };
  // An empty vector counts as done once its single empty chunk is framed.
  const auto fraction = [elementCount](uint64_t remaining, bool framed) {
    return elementCount == 0 ? (framed ? 1.0 : 0.0)
                             : static_cast<double>(elementCount - remaining) / static_cast<double>(elementCount);
  };
  // The acknowledgements are counted in every mode but the transactional one of a current server.
  const bool transactional = mode == SetValueMode::transactional && !isArvelServer();
  const uint16_t reference =
      engine_.nextReference(transactional ? ExpectedReplies::Wait::StatusOnly : ExpectedReplies::Wait::Reply);
  const std::shared_ptr<TimeTracker>& tracker = engine_.timeTracker();
  const uint64_t chunkElements = vectorChunkBytes / elementSize;
  uint64_t offset = 0;
  uint64_t remaining = elementCount;
  uint32_t sent = 0;
  uint32_t acknowledged = 0;
  // A chunk refused while later ones are framed reads as one refused after the last.
  const auto expectChunkAccepted = [](const SessionRawSequence& message) {
    if (message.type != binmsg::vectorChunkAcceptedReply) BinmsgRequestEngine::reportCommandError(message);
  };

  // A server that stops reading leaves the socket full for good; the transport's transfer limit
  // says how long that may hold the caller.
  const int64_t blockedLimit = std::chrono::nanoseconds(engine_.timeouts().transport.transferLimit).count();
  std::optional<int64_t> blockedSince;
  while (remaining > 0 || sent == 0) {
    if (cancelled()) break;
    if (socket.writeWouldBlock()) {
      tracker->update();
      if (!blockedSince) blockedSince = tracker->now();
      if (tracker->now() - *blockedSince >= blockedLimit)
        VEXAL_THROW(ApiTimeoutException("The data server took no part of the vector for " +
                                        std::to_string(blockedLimit / 1'000'000) + " ms; upload of '" + path +
                                        "' given up after " + std::to_string(offset) + " of " +
                                        std::to_string(elementCount) + " elements."));
      platform::sleepMilliseconds(1);
    } else {
      blockedSince.reset();
      const uint64_t n = std::min(chunkElements, remaining);
      std::vector<unsigned char>& payload = startPayload(path);
      appendLittleEndian<uint64_t>(payload, elementCount);
      appendLittleEndian<uint64_t>(payload, offset);
      appendLittleEndian<uint32_t>(payload, static_cast<uint32_t>(n));
      appendLittleEndian<uint8_t>(payload, static_cast<uint8_t>(elementType));
      payload.insert(payload.end(), bytes + offset * elementSize, bytes + (offset + n) * elementSize);
      socket.transfer(binmsg::vectorChunkRequest, reference);
      ++sent;
      if (progress) progress->progress(fraction(remaining, false));
      offset += n;
      remaining -= n;
    }
    if (engine_.drainDue()) {
      engine_.receive();
      engine_.checkAsyncErrors(0);
      acknowledged += engine_.consumeReplies(reference, expectChunkAccepted);
    }
  }
  if (progress) progress->progress(fraction(remaining, sent > 0));
  if (transactional) return;
  awaitChunkReplies(path, reference, sent, acknowledged, cancelled);
}

void BinmsgConnection::awaitChunkReplies(const std::string& path, uint16_t reference, uint32_t sent,
                                         uint32_t acknowledged, const std::function<bool()>& cancelled) {
  // The server answers each chunk once, in the order sent, with no word of which chunk it answers: an
  // acknowledgement sent twice would read as another chunk's. Behind the last of several chunks goes a
  // listing of the uploaded node alone under a reference of its own (its cost does not grow with the
  // server's tree): the replies before its answer are all the chunks' replies, to be counted whole. Its
  // answer, a listing or a refusal, fences alike and refuses nothing of the upload. A single chunk's answer
  // is its own, and a cancelled upload sent part of its chunks: neither waits for a fence.
  ClientSocket& socket = engine_.checkConnected();
  uint16_t fence = 0;
  if (!cancelled() && sent > 1) {
    appendLittleEndian<uint32_t>(startPayload(path), 0);
    fence = engine_.nextReference(ExpectedReplies::Wait::Fence);
    socket.transfer(binmsg::listNodesRequest, fence);
  }
  socket.flush();
  const std::shared_ptr<TimeTracker>& tracker = engine_.timeTracker();
  const auto limit = [&] { return engine_.deadlineIn(engine_.timeouts().vectorAcknowledgeMilliseconds); };
  BinmsgRequestEngine::Deadline deadline = limit();
  bool fenceAnswered = fence == 0;
  for (;;) {
    engine_.receive();
    uint16_t status = 0;
    std::optional<SessionRawSequence> refusal;
    const uint32_t arrived = engine_.consumeReplies(
        reference,
        [&](const SessionRawSequence& message) {
          if (message.reference == fence) {
            if (message.type == binmsg::commandStatus) {
              VEXAL_LOG(debug) << "The data server refused the listing that fences the upload of '" << path
                               << "' (status " << readReplyCode(message) << ").";
            }
            fenceAnswered = true;
            return;
          }
          if (message.type == binmsg::vectorChunkAcceptedReply) {
            ++acknowledged;
          } else if (message.type == binmsg::commandStatus) {
            if (!refusal) refusal = message;
            status = readReplyCode(message);
          } else {
            status = unexpectedReplyStatus;
          }
        },
        fence);
    if (arrived > 0) deadline = limit();
    // The server's words say which chunk it refused and why, which the status alone does not.
    if (refusal) BinmsgRequestEngine::reportCommandError(*refusal);
    if (status != 0) VEXAL_THROW(ApiServerException(status));
    if (acknowledged > sent)
      VEXAL_THROW(ApiCommandException("The data server acknowledged " + std::to_string(acknowledged) +
                                      " chunks of the upload of '" + path + "', which sent " + std::to_string(sent) +
                                      "."));
    if (acknowledged == sent && fenceAnswered) return;
    tracker->update();
    if (tracker->now() >= deadline.nanoseconds) {
      // Every chunk was answered and nothing came since: only the fence went unanswered, which refuses
      // nothing of the upload (its late answer is dropped as it arrives).
      if (acknowledged == sent) {
        VEXAL_LOG(warning) << "The data server did not answer the listing that fences the upload of '" << path
                           << "'; it acknowledged every chunk.";
        return;
      }
      engine_.replyTimedOut();
    }
    if (cancelled()) return;
    // The answers wake the wait at once; the slices only bound how late a cancel is seen.
    if (arrived == 0)
      engine_.waitForData(static_cast<uint32_t>(
          std::clamp<int64_t>((deadline.nanoseconds - tracker->now()) / 1'000'000 + 1, 1, cancelCheckMilliseconds)));
  }
}

}  // namespace vexal
