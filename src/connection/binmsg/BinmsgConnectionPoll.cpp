// Subscriptions, polling, synchronisation (server sync and the legacy echo) and device commands
// of the binary message connection.
#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>

#include "connection/binmsg/BinmsgConnection.h"
#include "connection/binmsg/BinmsgMessageTypes.h"
#include "connection/binmsg/NodeDataDecoder.h"
#include "connection/binmsg/ScopeBlockAssembler.h"
#include "connection/binmsg/framing/LittleEndian.h"
#include "connection/binmsg/framing/PayloadReader.h"
#include "foundation/Exceptions.h"
#include "foundation/platform/Platform.h"
#include "foundation/threading/TimeTracker.h"
#include "foundation/utilities/TextUtil.h"
#include "foundation/utilities/Utf8Text.h"

namespace vexal {

namespace {

constexpr size_t maxEventPathLength = 255;
constexpr uint32_t echoPollMilliseconds = 2;
constexpr uint32_t echoSettleMilliseconds = 40;
constexpr int64_t scopeCheckMilliseconds = 100;

/// Whole milliseconds from now until `leftNanoseconds` have passed, rounded up.
uint32_t millisecondsUntil(int64_t leftNanoseconds) {
  return static_cast<uint32_t>(
      std::clamp<int64_t>((leftNanoseconds + 999'999) / 1'000'000, 0, std::numeric_limits<uint32_t>::max()));
}

/// Node data whose path no event can hold: the message is gone, the failure names the path (its start,
/// for a path of up to 64 KiB).
[[noreturn]] void reportLongPath(std::string_view path) {
  VEXAL_THROW(ApiLengthException("The data server sent node data of a path of " + std::to_string(path.size()) +
                                 " bytes, longer than the " + std::to_string(maxEventPathLength) +
                                 " an event holds: '" + escapeInvalidUtf8(path.substr(0, maxEventPathLength)) +
                                 "...'. Its data were dropped."));
}

/// The path that a node-data message names; empty when the message is too short to name one.
std::string_view nodeDataPath(const SessionRawSequence& message) {
  constexpr uint32_t pathAt = 6;
  if (message.length < pathAt + 2) return {};
  const uint16_t length = loadLittleEndian<uint16_t>(message.data + pathAt);
  if (uint64_t{pathAt} + 2 + length > message.length) return {};
  return {reinterpret_cast<const char*>(message.data + pathAt + 2), length};
}

std::string echoReadPath(const std::string& device) { return "/" + device + "/status/echoread"; }
std::string echoWritePath(const std::string& device) { return "/" + device + "/status/echowrite"; }

/// The low 32 bits of a draw from the process-wide generator; sessions of several threads share it.
int64_t drawEchoToken() {
  static std::mutex mutex;
  static std::mt19937_64 generator = createTimeSeededGenerator();
  std::lock_guard<std::mutex> lock(mutex);
  return static_cast<int64_t>(generator() & 0xFFFFFFFFu);
}

}  // namespace

void BinmsgConnection::subscribe(const std::string& path, bool subscribe) {
  startPayload(path);
  // Before the request: the first data may come in the receive that brings the reply. An unsubscribe
  // takes nothing away, as data sent before it may still be on its way.
  if (subscribe) engine_.askedPaths().add(path);
  const uint16_t reference = sendRequest(subscribe ? binmsg::subscribeRequest : binmsg::unsubscribeRequest);
  waitReply(reference, subscribe ? binmsg::subscribedReply : binmsg::unsubscribedReply);
  if (subscribe && firstSubscription_) {
    firstSubscription_ = false;
    engine_.restartPendingDataTimeout();
  }
}

bool BinmsgConnection::asyncSubscribe(const std::string& path, bool subscribe, uint32_t tag) {
  if (isArvelServer()) {
    this->subscribe(path, subscribe);
    return false;
  }
  appendLittleEndian<uint32_t>(startPayload(path), tag);
  // Either way the server's asynchronous reply comes as node data of the path.
  engine_.askedPaths().add(path);
  engine_.send(subscribe ? binmsg::asyncSubscribeRequest : binmsg::asyncUnsubscribeRequest, 0);
  if (subscribe && firstSubscription_) {
    firstSubscription_ = false;
    engine_.restartPendingDataTimeout();
  }
  return true;
}

bool BinmsgConnection::pollQueue(QVEvent& event, bool inPlace, uint64_t& bytes) {
  SessionRawQueue& queue = engine_.queue();
  SequenceCursor& cursor = engine_.dataCursor();
  cursor.update(queue);
  for (; cursor.hasMore(queue.size()); cursor.advance()) {
    SessionRawSequence& message = queue[cursor.index()];
    if (message.isConsumed()) continue;
    if (message.type != binmsg::nodeData || message.reference != 0) {
      // A reply nobody waited for; those of the read aside wait for it.
      if (!engine_.aside(message.reference)) message.markConsumed();
      continue;
    }
    PayloadCursor payload = message.data;
    PayloadCursor end = message.data + message.length;
    uint16_t valueType = 0;
    uint32_t count = 0;
    std::string_view path;
    try {
      valueType = readUInt16(payload, end);
      count = readUInt32(payload, end);
      path = readShortString(payload, end);
    } catch (...) {
      // A message that cannot be read must not be met again by every later poll.
      message.markConsumed();
      throw;
    }
    if (message.records != nullptr) {
      // The records were received where the poll's consumer wants them.
      payload = message.records;
      end = message.records + message.recordBytes;
    }
    if (valueType != QV_VALUE_TYPE_SCOPE_WAVE) {
      message.markConsumed();
      cursor.advance();
      if (path.size() > maxEventPathLength) reportLongPath(path);
      event.valueType = valueType;
      event.count = count;
      std::memcpy(event.path, path.data(), path.size());
      event.path[path.size()] = '\0';
      if (inPlace && !isVectorValueType(valueType)) {
        bytes = plainValueSize(payload, end);
        event.value = const_cast<unsigned char*>(payload);
        // Consumed by the next poll instead: its receive buffer must stay until the event is used.
        message.flags &= static_cast<uint16_t>(~SessionRawSequence::consumed);
        inPlaceMessage_ = &message;
      } else {
        setEventData(payload, end, event);
      }
      return true;
    }
    const std::string scopePath(path);
    auto& assembler = scopeAssemblers_[scopePath];
    if (!assembler)
      assembler = std::make_unique<ScopeBlockAssembler>(queue, engine_.timeTracker(), scopePath, apiLevel_,
                                                        engine_.timeouts().scopeContinuationNanoseconds);
    if (assembler->processPacket(event, cursor)) {
      cursor.advance();
      bytes = sizeof event.data;
      return true;
    }
  }
  return false;
}

bool BinmsgConnection::checkScopeTimeouts(QVEvent& event) {
  for (auto& [path, assembler] : scopeAssemblers_)
    if (assembler->checkTimeout(event)) return true;
  return false;
}

uint64_t BinmsgConnection::queuedBytes() { return queuedBytesOf(nullptr); }

uint64_t BinmsgConnection::queuedBytes(std::string_view path) { return queuedBytesOf(&path); }

uint64_t BinmsgConnection::queuedBytesOf(const std::string_view* path) {
  // The node data behind the data cursor (of the path, when one is given), and what the system holds for
  // the socket (most of it node data while a stream drains, of whichever paths).
  if (!engine_.connected()) return 0;
  const SessionRawQueue& queue = engine_.queue();
  SequenceCursor& cursor = engine_.dataCursor();
  cursor.update(queue);
  uint64_t bytes = engine_.checkConnected().waitingBytes();
  for (uint64_t i = cursor.index(); i < queue.size(); ++i) {
    const SessionRawSequence& message = queue[i];
    if (message.type != binmsg::nodeData || message.isConsumed()) continue;
    if (path != nullptr && nodeDataPath(message) != *path) continue;
    bytes += message.length;
  }
  return bytes;
}

unsigned char* BinmsgConnection::RecordsInOrder::recordRoom(const session_protocol::RecordsHead& head) {
  // Scope blocks and vector frames are assembled from their messages: only plain records can go.
  if (target == nullptr || head.valueType == QV_VALUE_TYPE_SCOPE_WAVE || isVectorValueType(head.valueType))
    return nullptr;
  for (const SessionRawSequence& message : queue_)
    if (message.type == binmsg::nodeData && message.reference == 0 && !message.isConsumed()) return nullptr;
  return target->recordRoom(head);
}

void BinmsgConnection::setRecordSink(session_protocol::RecordSink* sink) {
  recordsInOrder_.target = sink;
  if (!engine_.connected()) return;
  if (sink == nullptr && inPlaceMessage_) {
    inPlaceMessage_->markConsumed();
    inPlaceMessage_ = nullptr;
  }
  engine_.checkConnected().setRecordSink(sink != nullptr ? &recordsInOrder_ : nullptr, engine_.queue());
}

uint64_t BinmsgConnection::pollReceived(QVEvent& event) {
  event.valueType = 0;
  event.count = 0;
  event.value = event.data;
  uint64_t bytes = sizeof event.data;
  if (!engine_.connected()) return bytes;
  if (inPlaceMessage_) {
    inPlaceMessage_->markConsumed();
    inPlaceMessage_ = nullptr;
  }
  if (recordsInOrder_.target != nullptr) engine_.checkConnected().cutRecords(engine_.queue());
  pollQueue(event, true, bytes);
  return bytes;
}

void BinmsgConnection::poll(QVEvent& event, uint32_t timeoutMilliseconds) {
  pollEvent(event, timeoutMilliseconds, false);
}

uint64_t BinmsgConnection::pollInPlace(QVEvent& event, uint32_t timeoutMilliseconds) {
  return pollEvent(event, timeoutMilliseconds, true);
}

uint64_t BinmsgConnection::pollEvent(QVEvent& event, uint32_t timeoutMilliseconds, bool inPlace) {
  engine_.checkConnected();
  // Whatever request came before is over; its late replies need not reach the queue.
  engine_.settleRequests();
  if (inPlaceMessage_) {
    inPlaceMessage_->markConsumed();
    inPlaceMessage_ = nullptr;
  }
  event.valueType = 0;
  event.count = 0;
  event.value = event.data;
  uint64_t bytes = sizeof event.data;
  const std::shared_ptr<TimeTracker>& tracker = engine_.timeTracker();
  std::optional<Timeout> limit;
  int64_t deadline = 0;
  tracker->update();
  const int64_t gatherEnd = tracker->now() + std::max<int64_t>(std::exchange(gatherNanoseconds_, 0), 0);
  for (;;) {
    tracker->update();
    engine_.restartPendingDataTimeout();
    if (pollQueue(event, inPlace, bytes)) return bytes;
    // Wait only while nothing new comes in: a wait before every receive would leave a busy
    // stream waiting in the socket between rounds. (Waiting first once a receive had found nothing
    // was measured: it spares a stream at its rate one empty receive per message, but costs a stream
    // of 50,000-sample messages about a fifth more processor time.) Only where the last receive saw
    // the socket empty at the end of a block, or the last wait ran out with nothing received since,
    // does the wait come first: a stream at its rate between two messages, and the polls that find
    // nothing while it pauses. A poll that may not wait receives at once.
    SessionRawQueue& queue = engine_.queue();
    const uint64_t lastBefore = queue.empty() ? 0 : queue.back().sequence;
    const bool wasEmpty = queue.empty();
    if (timeoutMilliseconds == 0 || !engine_.checkConnected().takeDrained()) engine_.receive();
    const bool arrived = !queue.empty() && (wasEmpty || queue.back().sequence != lastBefore);
    if (checkScopeTimeouts(event)) return sizeof event.data;
    if (!limit) {
      limit.emplace(tracker, static_cast<int64_t>(timeoutMilliseconds) * 1'000'000, 0);
      deadline = tracker->now() + static_cast<int64_t>(timeoutMilliseconds) * 1'000'000;
      if (timeoutMilliseconds == 0) continue;
    } else {
      tracker->update();
      if (limit->expired()) return sizeof event.data;
    }
    if (arrived) continue;
    if (tracker->now() < gatherEnd) {
      // The caller takes the events of this stretch at its end: the socket wakes once for several
      // messages, and the receive after the wait takes what came, whether or not the wait ran out.
      engine_.waitToGather(
          std::min(waitSlice(deadline - tracker->now()), millisecondsUntil(gatherEnd - tracker->now())));
      continue;
    }
    engine_.waitForData(waitSlice(deadline - tracker->now()));
    // A wait that ran out found nothing: the time-out is over without another receive.
    if (limit->expired()) return sizeof event.data;
  }
}

uint32_t BinmsgConnection::waitSlice(int64_t leftNanoseconds) const {
  // Until the time-out, on the socket's readiness; while scope shots are being assembled their
  // continuation time-outs must be checked in between as well.
  int64_t slice = std::max<int64_t>(leftNanoseconds / 1'000'000 + 1, 1);
  if (!scopeAssemblers_.empty()) slice = std::min(slice, scopeCheckMilliseconds);
  return static_cast<uint32_t>(std::min<int64_t>(slice, std::numeric_limits<uint32_t>::max()));
}

void BinmsgConnection::refuseSyncInTransaction(const std::string& call) const {
  if (!inOpenTransaction()) return;
  VEXAL_THROW(QVAPIException(call + " cannot wait for the earlier writes while a transaction is open: the writes "
                                    "inside it take effect only when it ends. End the transaction first.",
                             QV_ERROR_NOT_SUPPORTED));
}

void BinmsgConnection::sync() {
  engine_.checkConnected();
  refuseSyncInTransaction("A sync");
  if (isArvelServer())
    legacySync();
  else
    serverSync();
}

void BinmsgConnection::serverSync() {
  engine_.checkConnected().payloadBuffer().clear();
  const uint16_t reference = sendRequest(binmsg::syncRequest);
  waitReply(reference, binmsg::syncedReply, engine_.timeouts().transactionMilliseconds);
  engine_.dropPendingData(false);
}

void BinmsgConnection::echoDevice(const std::string& deviceId) {
  engine_.checkConnected();
  refuseSyncInTransaction("An echo of device '" + deviceId + "'");
  if (isArvelServer())
    echoSync({lowerCase(deviceId)});
  else
    serverSync();
}

void BinmsgConnection::legacySync() {
  std::vector<std::string> devices;
  for (const std::string& entry : listNodes("", QV_LIST_NODES_NONE))
    if (entry.size() >= 3 && lowerCase(entry.substr(0, 3)) == "dev") devices.push_back(lowerCase(entry));
  echoSync(devices);
}

void BinmsgConnection::echoSync(const std::vector<std::string>& devices) {
  const int64_t token = drawEchoToken();
  for (const std::string& device : devices) {
    subscribe(echoReadPath(device), true);
    setIntegerData(echoWritePath(device), token, SetValueMode::asynchronous);
  }
  waitResponseARVEL(devices, static_cast<uint64_t>(token));
  for (const std::string& device : devices) subscribe(echoReadPath(device), false);
  platform::sleepMilliseconds(echoSettleMilliseconds);
}

void BinmsgConnection::waitResponseARVEL(const std::vector<std::string>& devices, uint64_t token) {
  if (!echoEvent_) echoEvent_ = std::make_unique<QVEvent>();
  std::vector<bool> seen(devices.size(), false);
  size_t remaining = devices.size();
  const std::shared_ptr<TimeTracker>& tracker = engine_.timeTracker();
  tracker->update();
  Timeout limit(tracker, static_cast<int64_t>(engine_.timeouts().echoMilliseconds) * 1'000'000, 0);
  while (remaining > 0) {
    poll(*echoEvent_, echoPollMilliseconds);
    const QVEvent& event = *echoEvent_;
    if (event.valueType == QV_VALUE_TYPE_INTEGER_DATA && event.count >= 1) {
      // Integer events hold the values only; never read past the event's data area.
      const uint32_t values = std::min<uint32_t>(event.count, sizeof event.data / sizeof(int64_t));
      bool match = false;
      for (uint32_t i = 0; i < values && !match; ++i)
        match = loadLittleEndian<uint64_t>(event.data + i * sizeof(int64_t)) == token;
      if (match) {
        const std::string path = lowerCase(event.path);
        for (size_t i = 0; i < devices.size(); ++i) {
          if (!seen[i] && echoReadPath(devices[i]) == path) {
            seen[i] = true;
            --remaining;
            break;
          }
        }
      }
    }
    if (remaining == 0) return;
    if (limit.expiredRefreshing()) VEXAL_THROW(ApiTimeoutException());
  }
}

void BinmsgConnection::updateDevices() {
  engine_.checkConnected().payloadBuffer().clear();
  waitReply(sendRequest(binmsg::updateDevicesRequest), binmsg::devicesUpdatedReply);
}

void BinmsgConnection::connectDevice(const std::string& deviceId, const std::string& interface,
                                     const std::string& parameters) {
  std::vector<unsigned char>& payload = startPayload(deviceId);
  BinmsgRequestEngine::appendStringToMessage(payload, interface);
  BinmsgRequestEngine::appendStringToMessage(payload, parameters);
  waitReply(sendRequest(binmsg::connectDeviceRequest), binmsg::deviceConnectedReply,
            engine_.timeouts().deviceMilliseconds);
}

void BinmsgConnection::disconnectDevice(const std::string& deviceId) {
  startPayload(deviceId);
  waitReply(sendRequest(binmsg::disconnectDeviceRequest), binmsg::deviceDisconnectedReply,
            engine_.timeouts().deviceMilliseconds);
}

}  // namespace vexal
