#include "connection/binmsg/BinmsgRequestEngine.h"
#include "connection/binmsg/BinmsgMessageTypes.h"

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "qvAPIResult.h"

#include "connection/ConnectionFailure.h"
#include "connection/binmsg/framing/LittleEndian.h"
#include "connection/binmsg/framing/PayloadReader.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/platform/Platform.h"
#include "foundation/utilities/ExitGuard.h"

namespace vexal {

namespace {
constexpr uint64_t drainRefreshInterval = 50;
constexpr size_t maxShortString = 0xFFFF;
constexpr int64_t replyWaitSliceMilliseconds = 100;
}  // namespace

BinmsgRequestEngine::BinmsgRequestEngine(const BinmsgTimeouts& timeouts, TimeTracker::Clock clock)
    : timeouts_(timeouts),
      tracker_(std::make_shared<TimeTracker>(std::move(clock))),
      pendingDataTimeout_(tracker_, timeouts.pendingDataNanoseconds, 0),
      drainTimeout_(tracker_, timeouts.drainNanoseconds, drainRefreshInterval),
      blockTimer_(static_cast<int64_t>(timeouts.replyMilliseconds) * 1'000'000, timeouts.slowestLinkBytesPerSecond) {}

void BinmsgRequestEngine::attach(std::unique_ptr<ClientSocket> socket) {
  socket_ = std::move(socket);
  expected_.clear();
  blockTimer_.reset();
  replyBytes_ = 0;
  if (socket_) {
    socket_->setMessageFilter(&expected_);
    socket_->limitHeldBytes(timeouts_.pendingDataBytes);
  }
}

uint16_t BinmsgRequestEngine::nextReference(ExpectedReplies::Wait wait) {
  const uint16_t reference = nextSequenceNumber(sequence_);
  expected_.issued(reference, wait);
  return reference;
}

void BinmsgRequestEngine::detach() {
  socket_.reset();
  clearQueue();
}

void BinmsgRequestEngine::clearQueue() {
  queue_.clear();
  errorCursor_.update(queue_);
  replyCursor_.update(queue_);
  dataCursor_.update(queue_);
}

ClientSocket& BinmsgRequestEngine::checkConnected() {
  if (!socket_) VEXAL_THROW(ApiConnectionException());
  return *socket_;
}

void BinmsgRequestEngine::appendStringToMessage(std::vector<unsigned char>& payload, const std::string& text) {
  if (text.size() > maxShortString) VEXAL_THROW(ApiLengthException());
  const size_t at = payload.size();
  payload.resize(at + 2);
  storeLittleEndian<uint16_t>(payload.data() + at, static_cast<uint16_t>(text.size()));
  payload.insert(payload.end(), text.begin(), text.end());
}

void BinmsgRequestEngine::send(MessageType type, uint16_t reference) {
  ClientSocket& socket = checkConnected();
  socket.transfer(type, reference);
  socket.flush();
}

BinmsgRequestEngine::Deadline BinmsgRequestEngine::deadlineIn(uint32_t milliseconds) {
  tracker_->update();
  return {tracker_->now() + static_cast<int64_t>(milliseconds) * 1'000'000};
}

void BinmsgRequestEngine::replyTimedOut(const std::string& text) {
  // A block that will not come whole leaves every later byte unplaceable: that is the failure, and it is
  // for good. One still progressing is no reason to end the stream.
  checkBlockProgress(checkConnected(), true);
  if (text.empty()) VEXAL_THROW(ApiTimeoutException());
  VEXAL_THROW(ApiTimeoutException(text));
}

bool BinmsgRequestEngine::replyArriving(uint16_t reference) {
  ClientSocket& socket = checkConnected();
  return reference != 0 && socket.blockInProgress() != 0 && socket.referenceInProgress() == reference;
}

void BinmsgRequestEngine::receive() {
  ClientSocket& socket = checkConnected();
  // Coming back after time away, the socket tells whether it held the server back meanwhile: it does so
  // only once it is full, so time away with room in the socket is the server's.
  tracker_->update();
  const bool heldBack = blockTimer_.away(tracker_->now()) && socket.blockInProgress() != 0 && socket.full();
  socket.receive(queue_);
  checkBlockProgress(socket, !heldBack);
  if (timeouts_.pendingDataBytes > 0 &&
      socket.heldBytes() + replyBytes_ + openValueBytes_ >= timeouts_.pendingDataBytes)
    dropUnpolled(DropReason::bytes);
}

void BinmsgRequestEngine::checkBlockProgress(ClientSocket& socket, bool counts) {
  tracker_->update();
  if (blockTimer_.overdue(socket.blockInProgress(), socket.framedBytes(), tracker_->now(), counts))
    socket.abandonBlock();
}

void BinmsgRequestEngine::waitForData(uint32_t milliseconds) {
  ClientSocket& socket = checkConnected();
  socket.waitForData(milliseconds);
  // The wait counts for the block under way up to its end, and no further: the caller may return from
  // there and stay away from the socket.
  checkBlockProgress(socket, true);
}

void BinmsgRequestEngine::waitToGather(uint32_t milliseconds) {
  ClientSocket& socket = checkConnected();
  socket.waitToGather(milliseconds);
  checkBlockProgress(socket, true);
}

bool BinmsgRequestEngine::chargeOpenValues(uint64_t bytes) {
  openValueBytes_ = bytes;
  if (timeouts_.pendingDataBytes == 0) return true;
  const uint64_t held = socket_ ? socket_->heldBytes() + replyBytes_ : 0;
  return held + bytes < timeouts_.pendingDataBytes;
}

bool BinmsgRequestEngine::chargeReply(uint64_t bytes) {
  replyBytes_ += bytes;
  return timeouts_.pendingDataBytes == 0 || replyBytes_ <= timeouts_.pendingDataBytes;
}

SessionRawSequence BinmsgRequestEngine::pollAndWaitForMsgRef(uint16_t reference, Deadline deadline) {
  checkConnected();
  // Once the pending-data time-out has run out, the whole wait drops the data that nobody polled: what
  // arrives while it waits too, or a backlog that comes faster than one pass reads it would be kept.
  std::optional<DroppedData> dropping;
  bool finalPass = false;
  awaitingReply_.store(true);
  const ExitGuard report([&] {
    awaitingReply_.store(false);
    try {
      if (dropping) reportDropped(*dropping, DropReason::noPoll);
    } catch (...) {
      // Only the log failed; the wait's own result or failure stands.
    }
  });
  for (;;) {
    checkAsyncErrors(reference);
    replyCursor_.update(queue_);
    if (!dropping && pendingDataTimeout_.expired()) {
      dropping.emplace();
      dropPassedMessages(*dropping);
    }
    for (; replyCursor_.hasMore(queue_.size()); replyCursor_.advance()) {
      SessionRawSequence& message = queue_[replyCursor_.index()];
      if (!message.isConsumed() && message.reference == reference) {
        message.markConsumed();
        replyCursor_.advance();
        return message;
      }
      if (dropping) dropMessage(message, *dropping, true);
    }
    const bool wasEmpty = queue_.empty();
    const uint64_t lastBefore = wasEmpty ? 0 : queue_.back().sequence;
    receive();
    tracker_->update();
    const bool arrived = !queue_.empty() && (wasEmpty || queue_.back().sequence != lastBefore);
    // The reply's own message, once it has begun to arrive, holds the wait beyond the deadline by the time
    // its bytes take on the slowest link: one that keeps that pace comes whole, one that does not (a reply
    // trickled, or announced longer than what follows) times out, unless the block timer ends it first.
    const int64_t end = deadline.nanoseconds + (replyArriving(reference) ? blockTimer_.earned() : 0);
    const bool pastDeadline = tracker_->now() >= end;
    if (pastDeadline) {
      // What the last receive brought is looked at once more: a reply that came by the deadline is
      // taken. Messages that keep coming (a stream) do not hold the wait beyond it.
      if (!arrived || finalPass) replyTimedOut();
      finalPass = true;
      continue;
    }
    if (!arrived) {
      // The reply wakes the wait at once; the slices only bound how late the time-outs are seen.
      const int64_t left = (end - tracker_->now()) / 1'000'000 + 1;
      waitForData(static_cast<uint32_t>(std::clamp<int64_t>(left, 1, replyWaitSliceMilliseconds)));
    }
  }
}

namespace {

ApiRefusedRequestsException::Refusal refusalOf(const SessionRawSequence& message) {
  const CommandStatus status = readCommandStatus(message);
  return {message.reference, status.code, status.text ? std::string(*status.text) : std::string()};
}

}  // namespace

void BinmsgRequestEngine::checkAsyncErrors(uint16_t reference) {
  errorCursor_.update(queue_);
  // Every refusal met is reported at once: one left unreported would be hidden from the caller.
  std::vector<ApiRefusedRequestsException::Refusal> refusals;
  bool statusOfSuccess = false;
  for (; errorCursor_.hasMore(queue_.size()); errorCursor_.advance()) {
    SessionRawSequence& message = queue_[errorCursor_.index()];
    if (!message.isConsumed() && message.reference != 0 && message.reference != reference &&
        message.type == binmsg::commandStatus && reportable(message.reference)) {
      message.markConsumed();
      // A status of the code of success refused nothing: it is told apart from the refusals.
      if (readReplyCode(message) == QV_SUCCESS)
        statusOfSuccess = true;
      else
        refusals.push_back(refusalOf(message));
    }
  }
  expected_.statusesReported();
  if (!refusals.empty()) VEXAL_THROW(ApiRefusedRequestsException(std::move(refusals)));
  if (statusOfSuccess)
    VEXAL_THROW(ApiCommandException("The data server answered an earlier request with a status (code 0, no error) "
                                    "instead of its reply."));
}

void BinmsgRequestEngine::reportStatusOfSuccess(const SessionRawSequence& message) {
  // A status of the code of success refuses nothing and is no reply: it must never read as a refusal
  // whose reason is "no error", nor as a success.
  if (message.type != binmsg::commandStatus || readReplyCode(message) != QV_SUCCESS) return;
  VEXAL_THROW(ApiCommandException("The data server answered with a status (code 0, no error) instead of its "
                                  "reply."));
}

void BinmsgRequestEngine::reportCommandError(const SessionRawSequence& message) {
  reportStatusOfSuccess(message);
  if (message.type != binmsg::commandStatus) {
    // The command exception, followed by what the server did.
    ApiCommandException unexpected;
    unexpected.appendToMessage(" The data server answered with the wrong kind of message (type " +
                               std::to_string(message.type) + ").");
    VEXAL_THROW(unexpected);
  }
  VEXAL_THROW(ApiRefusedRequestsException({refusalOf(message)}));
}

void BinmsgRequestEngine::reportWriteRefusal(const SessionRawSequence& message) {
  reportStatusOfSuccess(message);
  if (message.type != binmsg::commandStatus) VEXAL_THROW(ApiCommandException());
  VEXAL_THROW(ApiRefusedRequestsException({refusalOf(message)}, ApiRefusedRequestsException::Message::statusOnly));
}

uint32_t BinmsgRequestEngine::handleCommandStatus(const SessionRawSequence& message, const std::string& path) {
  PayloadCursor cursor = message.data;
  const uint32_t count = readUInt32(cursor, message.data + message.length);
  if (count == 0) VEXAL_THROW(ApiNotFoundException(path));
  return count;
}

void BinmsgRequestEngine::drainIncoming() {
  if (!drainTimeout_.expiredRefreshing()) return;
  drainTimeout_.restart();
  receive();
  checkAsyncErrors(0);
  // No reply wait runs while writes do not wait (the writes of an open transaction): the rule that
  // bounds unpolled data in time runs here.
  if (pendingDataTimeout_.expired()) dropUnpolled(DropReason::noPoll);
}

bool BinmsgRequestEngine::drainDue() {
  if (!drainTimeout_.expiredRefreshing()) return false;
  drainTimeout_.restart();
  return true;
}

uint32_t BinmsgRequestEngine::consumeReplies(uint16_t reference,
                                             const std::function<void(const SessionRawSequence&)>& each,
                                             uint16_t fence) {
  replyCursor_.update(queue_);
  if (pendingDataTimeout_.expired()) dropPendingData(true);
  uint32_t count = 0;
  for (; replyCursor_.hasMore(queue_.size()); replyCursor_.advance()) {
    SessionRawSequence& message = queue_[replyCursor_.index()];
    if (message.isConsumed() || (message.reference != reference && (fence == 0 || message.reference != fence)))
      continue;
    message.markConsumed();
    ++count;
    each(message);
  }
  return count;
}

void BinmsgRequestEngine::dropMessage(SessionRawSequence& message, DroppedData& dropped, bool onlyData) {
  if (message.isConsumed() || (onlyData && message.reference != 0)) return;
  // Gone first: node data too short to name its path goes as well, instead of failing every later drop.
  message.markConsumed();
  dropped.found = true;
  if (message.reference != 0) return;
  dropped.dropped = true;
  // Node data names its path after a 16-bit and a 32-bit field, as a 16-bit length and its characters.
  constexpr uint32_t pathAt = 6;
  if (message.type != binmsg::nodeData || message.length < pathAt + 2) return;
  const uint16_t pathLength = loadLittleEndian<uint16_t>(message.data + pathAt);
  if (uint64_t{pathAt} + 2 + pathLength <= message.length)
    dropped.paths.emplace(reinterpret_cast<const char*>(message.data + pathAt + 2), pathLength);
}

void BinmsgRequestEngine::dropPassedMessages(DroppedData& dropped) {
  dataCursor_.update(queue_);
  for (; dataCursor_.index() < replyCursor_.index() && dataCursor_.hasMore(queue_.size()); dataCursor_.advance())
    if (!aside(queue_[dataCursor_.index()].reference)) dropMessage(queue_[dataCursor_.index()], dropped, false);
}

void BinmsgRequestEngine::dropUnpolled(DropReason reason) {
  DroppedData dropped;
  dataCursor_.update(queue_);
  for (uint64_t index = dataCursor_.index(); index < queue_.size(); ++index) {
    SessionRawSequence& message = queue_[index];
    if ((message.flags & SessionRawSequence::held) == 0) dropMessage(message, dropped, true);
  }
  reportDropped(dropped, reason);
}

void BinmsgRequestEngine::reportDropped(const DroppedData& dropped, DropReason reason) {
  if (dropped.found) pendingDataTimeout_.restart();
  if (reason == DropReason::none || !dropped.dropped) return;
  if (reason == DropReason::bytes)
    VEXAL_LOG(warning) << "Unpolled data reached " << timeouts_.pendingDataBytes / 0x100000
                       << " MiB. Dropped pending data to avoid memory overflow.";
  else
    VEXAL_LOG(warning) << "No poll within " << timeouts_.pendingDataNanoseconds / 1'000'000'000
                       << " sec. Dropped pending data to avoid memory overflow.";
  std::ostringstream list;
  for (auto it = dropped.paths.begin(); it != dropped.paths.end(); ++it)
    list << (it == dropped.paths.begin() ? "" : ", ") << *it;
  VEXAL_LOG(debug) << "Dropped pending data for paths: " << list.str();
}

void BinmsgRequestEngine::dropPendingData(bool warn) {
  DroppedData dropped;
  dropPassedMessages(dropped);
  reportDropped(dropped, warn ? DropReason::noPoll : DropReason::none);
}

}  // namespace vexal
