// Reads and listings of the binary message connection: single values, sample records, values as
// poll data, node listings and the read of many nodes at once.
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <unordered_set>

#include "connection/ConnectionFailure.h"
#include "connection/binmsg/AskedPaths.h"
#include "connection/binmsg/BinmsgConnection.h"
#include "connection/binmsg/BinmsgMessageTypes.h"
#include "connection/binmsg/NodeDataDecoder.h"
#include "connection/binmsg/framing/LittleEndian.h"
#include "connection/binmsg/framing/PayloadReader.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/ExitGuard.h"
#include "foundation/utilities/NumericHelpers.h"
#include "foundation/utilities/PathUtil.h"
#include "foundation/utilities/TextUtil.h"
#include "foundation/utilities/Utf8Text.h"
#include "nodes/NodeFactory.h"
#include "nodes/records/EventPayload.h"

namespace vexal {

namespace {

constexpr uint64_t nodeDataHeadBytes = 6;
constexpr uint32_t cancelMarker = 1;
constexpr uint32_t maxReservedNodes = 65536;
/// What a node made of one value holds beyond its data and path: the node, its first chunk, their
/// bookkeeping and the read's note of its path (measured: about 700 bytes with a double's, allocator
/// overhead aside).
constexpr uint64_t heldBytesPerNode = 768;

bool isTimedValueType(uint16_t valueType) {
  return valueType == QV_VALUE_TYPE_DOUBLE_DATA_TS || valueType == QV_VALUE_TYPE_INTEGER_DATA_TS ||
         valueType == QV_VALUE_TYPE_COMPLEX_DATA || valueType == QV_VALUE_TYPE_BYTE_ARRAY_TS;
}

/// Value type, count and the cursor past the path of a node-data reply.
struct NodeDataHead {
  uint16_t valueType = 0;
  uint32_t count = 0;
  PayloadCursor value = nullptr;
  PayloadCursor end = nullptr;
};

NodeDataHead readNodeDataHead(const SessionRawSequence& message) {
  NodeDataHead head;
  PayloadCursor cursor = message.data;
  head.end = message.data + message.length;
  head.valueType = readUInt16(cursor, head.end);
  head.count = readUInt32(cursor, head.end);
  readShortString(cursor, head.end);
  head.value = cursor;
  return head;
}

/// Collects the node-data messages of a read of many nodes; consecutive messages of one path form one node.
class NodeReceiver {
 public:
  // The announced count comes from the server: it sizes the vector only up to a sane bound.
  NodeReceiver(QVAPIVersion_enum level, uint32_t expected) : level_(level) {
    nodes_.reserve(std::min<uint32_t>(expected, maxReservedNodes));
  }

  /// Takes the event into the node of its path; the bytes that holds, a node made for it included.
  uint64_t add(const QVEvent& event, uint64_t dataBytes) {
    const std::string path = lowerCase(event.path);
    uint64_t held = dataBytes;
    if (nodes_.empty() || path != lastPath_) {
      nodes_.push_back(makeNode(event, level_));
      nodes_.back()->setPath(path);
      lastPath_ = path;
      held += heldBytesPerNode + path.size();
    }
    nodes_.back()->appendData(EventPayload(event, dataBytes));
    return held;
  }

  std::vector<std::unique_ptr<qvNode>> take() { return std::move(nodes_); }

 private:
  QVAPIVersion_enum level_;
  std::vector<std::unique_ptr<qvNode>> nodes_;
  std::string lastPath_;
};

/// Follows the frames of the vector values in a read of many nodes: a vector whose frames end (the last
/// frame, another node, or the end of the read) before its announced elements have come is a lost
/// transfer, never an empty value. The first one found is kept for the end of the read.
class VectorFrames {
 public:
  void add(const QVEvent& event) {
    const bool vector = isVectorValueType(event.valueType);
    if (open_ && (!vector || event.path != path_)) end();
    if (!vector) return;
    const QVVectorData& frame = *reinterpret_cast<const QVVectorData*>(event.data);
    // A frame that reports a failed transfer, on any frame of it, is the server's own word on it; the node
    // shows it, and the frames after it in that transfer add nothing.
    if ((frame.flags & transferErrorFlag) != 0) {
      open_ = false;
      faultyPath_ = event.path;
      return;
    }
    if (frame.blockNumber != 0 && faultyPath_ == event.path) return;
    faultyPath_.clear();
    if (open_ && frame.blockNumber == 0) end();
    if (!open_) {
      open_ = true;
      path_ = event.path;
      total_ = frame.totalElements;
      received_ = 0;
    }
    received_ += frame.blockElements;
    if ((frame.flags & lastFrameFlag) != 0 || received_ >= total_) end();
  }

  /// The read ended: a vector still open is incomplete.
  void end() {
    if (!open_) return;
    open_ = false;
    if (received_ < total_ && failure_.empty())
      failure_ = "The data server's vector value of '" + path_ + "' is incomplete: " + std::to_string(received_) +
                 " of its " + std::to_string(total_) + " elements arrived before its transfer ended.";
  }

  /// The text of the first incomplete vector; empty when there was none.
  const std::string& failure() const { return failure_; }

 private:
  static constexpr uint8_t lastFrameFlag = 0x01;
  static constexpr uint8_t transferErrorFlag = 0x02;
  bool open_ = false;
  std::string path_;
  // The path of the transfer whose frame reported a failure, until another transfer begins.
  std::string faultyPath_;
  uint64_t total_ = 0;
  uint64_t received_ = 0;
  std::string failure_;
};

}  // namespace

std::vector<unsigned char>& BinmsgConnection::startPayload(const std::string& path) {
  std::vector<unsigned char>& payload = engine_.checkConnected().payloadBuffer();
  payload.clear();
  BinmsgRequestEngine::appendStringToMessage(payload, path);
  return payload;
}

uint16_t BinmsgConnection::sendRequest(MessageType type) {
  const uint16_t reference = engine_.nextReference();
  engine_.send(type, reference);
  return reference;
}

SessionRawSequence BinmsgConnection::waitReply(uint16_t reference, MessageType expected,
                                               BinmsgRequestEngine::Deadline deadline) {
  SessionRawSequence reply = engine_.pollAndWaitForMsgRef(reference, deadline);
  if (reply.type != expected) BinmsgRequestEngine::reportCommandError(reply);
  return reply;
}

SessionRawSequence BinmsgConnection::waitReply(uint16_t reference, MessageType expected, uint32_t timeoutMilliseconds) {
  return waitReply(reference, expected, engine_.deadlineIn(timeoutMilliseconds));
}

SessionRawSequence BinmsgConnection::waitReply(uint16_t reference, MessageType expected) {
  return waitReply(reference, expected, engine_.replyDeadline());
}

namespace {

/// A get answered with a message other than its reply. A command status of the code of success refuses
/// nothing and carries no value: it is no answer to a get, and must never read as a success.
[[noreturn]] void reportGetAnswer(const SessionRawSequence& reply, const std::string& path) {
  if (reply.type == binmsg::commandStatus && readReplyCode(reply) == QV_SUCCESS)
    VEXAL_THROW(ApiCommandException("The data server answered the get of '" + path +
                                    "' with a status (code 0, no error) instead of a value."));
  BinmsgRequestEngine::reportCommandError(reply);
}

/// A read answered with the value of a node its path does not name (nor match, for a pattern).
[[noreturn]] void reportOtherNode(std::string_view asked, std::string_view replied) {
  VEXAL_THROW(QVException("The data server answered the read of '" + escapeInvalidUtf8(asked) +
                          "' with the value of '" + escapeInvalidUtf8(replied) + "'."));
}

/// The items of a read of many nodes, each a path or a pattern; a node of the reply must lie below one.
class ReadPatterns {
 public:
  explicit ReadPatterns(const std::string& paths) : paths_(paths) {
    size_t begin = 0;
    for (;;) {
      const size_t comma = paths.find(',', begin);
      items_.push_back(paths.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
      if (comma == std::string::npos) break;
      begin = comma + 1;
    }
  }

  /// Raises when no item covers the node-data message's path; messages of one node are asked once.
  void check(const SessionRawSequence& message) {
    requireBytes(message.data, message.data + message.length, nodeDataHeadBytes);
    PayloadCursor cursor = message.data + nodeDataHeadBytes;
    const std::string_view path = readShortString(cursor, message.data + message.length);
    if (checked_ && path == last_) return;
    const bool covered = std::any_of(items_.begin(), items_.end(),
                                     [path](const std::string& item) { return AskedPaths::patternCovers(item, path); });
    if (!covered) reportOtherNode(paths_, path);
    last_.assign(path);
    checked_ = true;
  }

 private:
  const std::string& paths_;
  std::vector<std::string> items_;
  std::string last_;
  bool checked_ = false;
};

}  // namespace

SessionRawSequence BinmsgConnection::waitGetReply(uint16_t reference, MessageType expected, const std::string& path,
                                                  BinmsgRequestEngine::Deadline deadline) {
  SessionRawSequence reply = engine_.pollAndWaitForMsgRef(reference, deadline);
  if (reply.type != expected) reportGetAnswer(reply, path);
  return reply;
}

namespace {

/// The node-data reply to a get of `path`, with at least its head; a reply under the get's reference that
/// carries another node is no value of this one (a path with a wildcard asks for whichever node it matches).
void checkValueReply(const SessionRawSequence& data, const std::string& path) {
  requireBytes(data.data, data.data + data.length, nodeDataHeadBytes);
  PayloadCursor cursor = data.data + nodeDataHeadBytes;
  const std::string_view replied = readShortString(cursor, data.data + data.length);
  const bool matched = path.find('*') == std::string::npos ? equalsIgnoringCase(replied, path)
                                                           : AskedPaths::patternCovers(path, replied);
  if (!matched) reportOtherNode(path, replied);
}

}  // namespace

SessionRawSequence BinmsgConnection::getValueReply(const std::string& path) {
  startPayload(path);
  const uint16_t reference = sendRequest(binmsg::getRequest);
  // One deadline for both replies: a server that sends each late does not double the wait.
  const BinmsgRequestEngine::Deadline deadline = engine_.replyDeadline();
  BinmsgRequestEngine::handleCommandStatus(waitGetReply(reference, binmsg::getAcceptedReply, path, deadline), path);
  SessionRawSequence data = waitGetReply(reference, binmsg::nodeData, path, deadline);
  checkValueReply(data, path);
  return data;
}

namespace {

/// The single numeric value of a get reply, as stored on the server.
struct NumericValue {
  bool isDouble = false;
  double real = 0;
  int64_t integer = 0;
};

NumericValue readNumericValue(const SessionRawSequence& message) {
  const NodeDataHead head = readNodeDataHead(message);
  const bool isDouble = head.valueType == QV_VALUE_TYPE_DOUBLE_DATA || head.valueType == QV_VALUE_TYPE_DOUBLE_DATA_TS;
  const bool isInteger =
      head.valueType == QV_VALUE_TYPE_INTEGER_DATA || head.valueType == QV_VALUE_TYPE_INTEGER_DATA_TS;
  if (!isDouble && !isInteger) VEXAL_THROW(QVException("Illegal data type during processing of get command data."));
  if (head.count != 1) VEXAL_THROW(QVException("A get command should only return a single value."));
  PayloadCursor cursor = head.value;
  if (isTimedValueType(head.valueType)) readUInt64(cursor, head.end);
  const uint64_t bits = readUInt64(cursor, head.end);
  NumericValue value;
  value.isDouble = isDouble;
  std::memcpy(isDouble ? static_cast<void*>(&value.real) : static_cast<void*>(&value.integer), &bits, sizeof bits);
  return value;
}

}  // namespace

double BinmsgConnection::getDoubleData(const std::string& path) {
  const NumericValue value = readNumericValue(getValueReply(path));
  return value.isDouble ? value.real : static_cast<double>(value.integer);
}

std::optional<double> BinmsgConnection::lookUpDouble(const std::string& path, uint32_t timeoutMilliseconds) {
  engine_.checkConnected();
  if (!lookUp_ || lookUp_->path != path) startLookUp(path);
  const BinmsgRequestEngine::Deadline deadline = engine_.deadlineIn(timeoutMilliseconds);
  const std::shared_ptr<TimeTracker>& tracker = engine_.timeTracker();
  SessionRawQueue& queue = engine_.queue();
  for (;;) {
    // The caller polls meanwhile: what waits for its polls is not unpolled.
    engine_.restartPendingDataTimeout();
    if (std::optional<double> value = takeLookUpReplies()) return value;
    if (lookUpOverdue()) {
      giveUpLookUp();
      VEXAL_THROW(ApiTimeoutException("The data server did not answer the read of '" + escapeInvalidUtf8(path) + "'."));
    }
    tracker->update();
    if (tracker->now() >= deadline.nanoseconds) return std::nullopt;
    // Node data that comes meanwhile is queued for the polls, as in any reply wait.
    const uint64_t lastBefore = queue.empty() ? 0 : queue.back().sequence;
    const bool wasEmpty = queue.empty();
    engine_.receive();
    const bool arrived = !queue.empty() && (wasEmpty || queue.back().sequence != lastBefore);
    tracker->update();
    if (!arrived && tracker->now() < deadline.nanoseconds)
      engine_.waitForData(
          static_cast<uint32_t>(std::clamp<int64_t>((deadline.nanoseconds - tracker->now()) / 1'000'000 + 1, 1, 100)));
  }
}

void BinmsgConnection::startLookUp(const std::string& path) {
  giveUpLookUp();
  startPayload(path);
  LookUp lookUp;
  lookUp.path = path;
  lookUp.reference = engine_.nextReference(ExpectedReplies::Wait::Aside);
  // Its replies come after everything queued now.
  SessionRawQueue& queue = engine_.queue();
  lookUp.cursor.update(queue);
  while (lookUp.cursor.hasMore(queue.size())) lookUp.cursor.advance();
  engine_.timeTracker()->update();
  lookUp.sentNanoseconds = engine_.timeTracker()->now();
  lookUp.framedBytes = engine_.checkConnected().framedBytes();
  engine_.send(binmsg::getRequest, lookUp.reference);
  lookUp_ = std::move(lookUp);
}

std::optional<double> BinmsgConnection::takeLookUpReplies() {
  LookUp& lookUp = *lookUp_;
  SessionRawQueue& queue = engine_.queue();
  try {
    for (lookUp.cursor.update(queue); lookUp.cursor.hasMore(queue.size()); lookUp.cursor.advance()) {
      SessionRawSequence& message = queue[lookUp.cursor.index()];
      if (message.isConsumed() || message.reference != lookUp.reference) continue;
      message.markConsumed();
      if (!lookUp.accepted) {
        if (message.type != binmsg::getAcceptedReply) reportGetAnswer(message, lookUp.path);
        BinmsgRequestEngine::handleCommandStatus(message, lookUp.path);
        lookUp.accepted = true;
        continue;
      }
      if (message.type != binmsg::nodeData) reportGetAnswer(message, lookUp.path);
      checkValueReply(message, lookUp.path);
      const NumericValue value = readNumericValue(message);
      giveUpLookUp();
      return value.isDouble ? value.real : static_cast<double>(value.integer);
    }
  } catch (...) {
    giveUpLookUp();
    throw;
  }
  return std::nullopt;
}

bool BinmsgConnection::lookUpOverdue() {
  const BinmsgTimeouts& timeouts = engine_.timeouts();
  const uint64_t since = engine_.checkConnected().framedBytes() - lookUp_->framedBytes;
  if (timeouts.pendingDataBytes > 0 && since > timeouts.pendingDataBytes) return true;
  const double linkNanoseconds =
      timeouts.slowestLinkBytesPerSecond > 0
          ? static_cast<double>(since) * 1e9 / static_cast<double>(timeouts.slowestLinkBytesPerSecond)
          : 0.0;
  const double waited = static_cast<double>(engine_.timeTracker()->now() - lookUp_->sentNanoseconds);
  return waited >= static_cast<double>(timeouts.replyMilliseconds) * 1e6 + linkNanoseconds;
}

void BinmsgConnection::giveUpLookUp() {
  if (!lookUp_) return;
  engine_.giveUpAside();
  lookUp_.reset();
}

int64_t BinmsgConnection::getIntegerData(const std::string& path) {
  const NumericValue value = readNumericValue(getValueReply(path));
  // Truncated toward zero; values beyond the 64-bit range saturate and NaN gives 0.
  return value.isDouble ? doubleToInt64(value.real) : value.integer;
}

std::complex<double> BinmsgConnection::getComplexData(const std::string& path) {
  const SessionRawSequence reply = getValueReply(path);
  const NodeDataHead head = readNodeDataHead(reply);
  if (head.valueType != QV_VALUE_TYPE_COMPLEX_DATA)
    VEXAL_THROW(QVException(
        "Illegal data type during processing of complex get command data. Complex data is only supported for "
        "complex node types."));
  if (head.count != 1) VEXAL_THROW(QVException("A get command should only return a single value."));
  PayloadCursor cursor = head.value;
  readUInt64(cursor, head.end);
  const uint64_t re = readUInt64(cursor, head.end);
  const uint64_t im = readUInt64(cursor, head.end);
  return {std::bit_cast<double>(re), std::bit_cast<double>(im)};
}

std::vector<uint8_t> BinmsgConnection::getBinaryData(const std::string& path) {
  const SessionRawSequence reply = getValueReply(path);
  const NodeDataHead head = readNodeDataHead(reply);
  if (head.valueType != QV_VALUE_TYPE_BYTE_ARRAY && head.valueType != QV_VALUE_TYPE_BYTE_ARRAY_TS)
    VEXAL_THROW(QVException("Illegal data type of reply of binary get command."));
  if (head.count != 1) VEXAL_THROW(QVException("The binary get command should only return a single value."));
  PayloadCursor cursor = head.value;
  if (head.valueType == QV_VALUE_TYPE_BYTE_ARRAY_TS) readUInt64(cursor, head.end);
  const uint32_t length = readUInt32(cursor, head.end);
  requireBytes(cursor, head.end, length);
  return std::vector<uint8_t>(cursor, cursor + length);
}

void BinmsgConnection::getSample(const std::string& path, void* destination, uint64_t size, uint16_t valueType) {
  const SessionRawSequence reply = getValueReply(path);
  const NodeDataHead head = readNodeDataHead(reply);
  if (head.valueType != valueType || head.count != 1) VEXAL_THROW(ApiNotFoundException(path));
  requireBytes(head.value, head.end, size);
  if (size > 0) std::memcpy(destination, head.value, size);
}

void BinmsgConnection::getValueAsPollData(const std::string& path) {
  startPayload(path);
  // The value comes as node data of reference 0, perhaps in the receive that brings the reply.
  engine_.askedPaths().add(path);
  const uint16_t reference = sendRequest(binmsg::getAsPollDataRequest);
  engine_.restartPendingDataTimeout();
  BinmsgRequestEngine::handleCommandStatus(waitReply(reference, binmsg::getAcceptedReply), path);
}

bool BinmsgConnection::asyncGetValueAsPollData(const std::string& path, uint32_t tag) {
  if (isArvelServer()) {
    getValueAsPollData(path);
    return false;
  }
  appendLittleEndian<uint32_t>(startPayload(path), tag);
  engine_.askedPaths().add(path);
  engine_.send(binmsg::asyncGetAsPollDataRequest, 0);
  return true;
}

std::vector<std::string> BinmsgConnection::listNodes(const std::string& path, uint32_t flags) {
  if (path.find(',') != std::string::npos)
    VEXAL_THROW(QVAPIException("Multiple path expressions are not allowed in listNodes().", QV_ERROR_NOT_SUPPORTED));
  appendLittleEndian<uint32_t>(startPayload(path), flags);
  const SessionRawSequence reply = waitReply(sendRequest(binmsg::listNodesRequest), binmsg::nodeListReply);
  std::string text;
  if (reply.length > 0) text.assign(reinterpret_cast<const char*>(reply.data), reply.length - 1);
  return splitNodeList(lowerCase(std::move(text)));
}

std::string BinmsgConnection::listNodesJson(const std::string& path, uint32_t flags) {
  appendLittleEndian<uint32_t>(startPayload(path), flags);
  const SessionRawSequence reply = waitReply(sendRequest(binmsg::listNodesJsonRequest), binmsg::jsonTextReply);
  const char* text = reinterpret_cast<const char*>(reply.data);
  return std::string(text, strnlen(text, reply.length));
}

std::vector<std::unique_ptr<qvNode>> BinmsgConnection::getNodes(const std::string& path, uint32_t flags) {
  appendLittleEndian<uint32_t>(startPayload(path), flags);
  const uint16_t reference = sendRequest(binmsg::getNodesRequest);
  const BinmsgRequestEngine::Deadline deadline = engine_.replyDeadline();
  uint32_t expected = 0;
  try {
    const SessionRawSequence countReply = waitGetReply(reference, binmsg::nodeCountReply, path, deadline);
    PayloadCursor cursor = countReply.data;
    expected = readUInt32(cursor, countReply.data + countReply.length);
  } catch (const ApiTimeoutException&) {
    // The server may still be collecting; tell it to stop before giving up on the request.
    std::vector<unsigned char>& payload = engine_.checkConnected().payloadBuffer();
    payload.clear();
    appendLittleEndian<uint32_t>(payload, cancelMarker);
    appendLittleEndian<uint16_t>(payload, reference);
    engine_.send(binmsg::cancelRequest, engine_.nextReference(ExpectedReplies::Wait::StatusOnly));
    throw;
  }

  if (!nodeEvent_) nodeEvent_ = std::make_unique<QVEvent>();
  NodeReceiver receiver(apiLevel_, expected);
  VectorFrames vector;
  ReadPatterns patterns(path);
  bool failed = false;
  // The server announced the nodes it sends, each as its values or its failure: no more distinct paths
  // are taken, and what the nodes hold counts in the bound of what the connection keeps of the server's
  // bytes.
  std::unordered_set<std::string> paths;
  const ExitGuard released([this] { engine_.releaseReply(); });
  const auto refuse = [&](const std::string& text) {
    // The rest of the reply is dropped as it arrives.
    engine_.settleRequests();
    VEXAL_THROW(QVException(text));
  };
  const auto countNode = [&](std::string nodePath) {
    if (paths.insert(std::move(nodePath)).second && paths.size() > expected)
      refuse("The data server announced " + std::to_string(expected) + (expected == 1 ? " node" : " nodes") + " for '" +
             path + "' and sent more.");
  };
  for (;;) {
    const SessionRawSequence message = engine_.pollAndWaitForMsgRef(reference, deadline);
    if (message.type == binmsg::nodeData) {
      patterns.check(message);
      const uint64_t bytes = ApiDeserializer::fillEvent(message, *nodeEvent_);
      countNode(lowerCase(nodeEvent_->path));
      vector.add(*nodeEvent_);
      if (!engine_.chargeReply(receiver.add(*nodeEvent_, bytes)))
        refuse("The data server's reply to the read of '" + path + "' holds more than the " +
               std::to_string(engine_.timeouts().pendingDataBytes / 0x100000) +
               " MiB that the connection keeps of what it receives.");
    } else if (message.type == binmsg::commandStatus) {
      PayloadCursor cursor = message.data;
      const PayloadCursor end = message.data + message.length;
      const uint16_t code = readUInt16(cursor, end);
      const std::string failedPath = lowerCase(std::string(readShortString(cursor, end)));
      countNode(failedPath);
      VEXAL_LOG(error) << "Getting node '" << failedPath << "' failed with error " << code << ".";
      failed = true;
    } else if (message.type == binmsg::getNodesFinishedReply) {
      // Fewer nodes than announced, each as its values or its failure: the missing ones would go unseen.
      if (paths.size() < expected)
        VEXAL_THROW(QVException("The data server announced " + std::to_string(expected) +
                                (expected == 1 ? " node" : " nodes") + " for '" + path + "' and sent " +
                                std::to_string(paths.size()) + "."));
      vector.end();
      if (!vector.failure().empty()) VEXAL_THROW(QVException(vector.failure()));
      if (failed)
        VEXAL_THROW(
            QVException("Getting one or more nodes from the data server failed. Refer to the log file for details."));
      return receiver.take();
    } else {
      VEXAL_THROW(QVException("Unexpected message from the data server while getting node data."));
    }
  }
}

}  // namespace vexal
