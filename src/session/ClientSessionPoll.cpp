// Client session: subscriptions' data turned into nodes, device clocks and time stamping.
#include <algorithm>
#include <boost/regex.hpp>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <string_view>

#include "connection/binmsg/AskedPaths.h"
#include "connection/binmsg/framing/RecordSink.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/platform/HugePageMemory.h"
#include "foundation/platform/Platform.h"
#include "foundation/utilities/ExitGuard.h"
#include "foundation/utilities/NumericHelpers.h"
#include "foundation/utilities/PathUtil.h"
#include "foundation/utilities/TextUtil.h"
#include "foundation/utilities/Utf8Text.h"
#include "nodes/qvNode.h"
#include "nodes/qvNodeNone.h"
#include "nodes/records/EventPayload.h"
#include "session/ClientSession.h"
#include "session/NodeKind.h"

namespace vexal {

namespace {

bool startsWithQv(const std::string& path) {
  return path.size() >= 4 && path[0] == '/' && (path[1] == 'q' || path[1] == 'Q') &&
         (path[2] == 'v' || path[2] == 'V') && path[3] == '/';
}

/// Microseconds since the first call in the process, on the performance counter.
uint64_t steadyMicroseconds() {
  static const int64_t origin = platform::monotonicNanoseconds();
  return static_cast<uint64_t>((platform::monotonicNanoseconds() - origin) / 1000);
}

/// Streams of these nodes are equidistant scalar values, appended with time-stamp checks.
bool isEquisampledPath(const std::string& key) {
  static const boost::regex equisampled(
      "/dev[0-9]+/pids/[0-9]+/stream/(error|shift|value)|/dev[0-9]+/boxcars/[0-9]+/sample",
      boost::regex::perl | boost::regex::icase);
  return boost::regex_match(key, equisampled);
}

// How long the blocks of a vector value may pause before the value counts as lost, as a scope block
// waits for its continuation.
constexpr int64_t kValueContinuationNs = 10'000'000'000;

// Open vector values that held this much between them, ended at once, hand the heap's free pages back.
constexpr uint64_t kReturnedHeapBytes = uint64_t{1} << 20;

// The command of the asynchronous reply that answers a get as event.
constexpr uint16_t kGetAsEventCommand = 6;

// The most event keys whose path setups are kept.
constexpr std::size_t kMaxPathSetups = 1024;

/// The poll flags' loss handling on every chunk of `node`: hole filling, loss detection, raising a loss.
void setLossSwitches(qvNode& node, uint32_t flags) {
  node.setFillHoles((flags & POLL_FILL) != 0);
  node.setThrowOnLoss((flags & POLL_THROW) != 0);
  node.setDetectLoss((flags & POLL_DETECT) != 0);
}

/// Ends the node's open vector value as failed under the poll's loss switches (a node kept from an earlier
/// poll may hold no chunk to carry them).
void endOpenValueOf(qvNode& node, uint32_t flags) {
  if (!node.hasOpenValue()) return;
  if (node.chunkCount() == 0) node.growBy(1);
  setLossSwitches(node, flags);
  node.endOpenValue();
}

uint32_t connectionTimeout(int64_t timeoutMs) {
  return static_cast<uint32_t>(std::clamp<int64_t>(timeoutMs, 0, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

/// Runs a wait check when at least one interval has passed on the session's clock since it last ran.
class ClientSession::WaitChecker {
 public:
  WaitChecker(const WaitCheck& check, const TimeTracker::Clock& clock) : check_(check), clock_(clock) {
    last_ = clock_.now();
  }
  void run() {
    clock_.update();
    if (clock_.now() - last_ < kWaitCheckIntervalMs * 1'000'000) return;
    last_ = clock_.now();
    check_();
  }

 private:
  const WaitCheck& check_;
  TimeTracker clock_;
  int64_t last_;
};

/// Gives the connection room for the records of large node data in the nodes of the tree being filled,
/// where the event's append would put them (and makes their node as the event would, when its path
/// is known): they are then received there instead of being copied over. Set for one collection; it
/// gives room only while the collection waits for its next event.
class ClientSession::RecordRoom : public session_protocol::RecordSink {
 public:
  RecordRoom(ClientSession& session, CoreNodeTree& tree, uint32_t flags, double recordingTimeS)
      : session_(session),
        tree_(tree),
        flags_(flags),
        recordingTimeS_(recordingTimeS) {
    session_.connection_->setRecordSink(this);
  }
  RecordRoom(const RecordRoom&) = delete;
  RecordRoom& operator=(const RecordRoom&) = delete;
  ~RecordRoom() override {
    try {
      session_.connection_->setRecordSink(nullptr);
    } catch (const std::exception& error) {
      VEXAL_LOG(error) << "Taking back the room of received records failed: " << error.what();
    }
    // A node made for records that never came to be appended would be a node that no event made.
    if (!madeKey_.empty())
      if (const auto made = tree_.find(madeKey_); made != tree_.end() && made->second->allChunksEmpty())
        tree_.erase(made);
  }

  /// The collection waits for its next event (true) or handles one (false).
  void setWaiting(bool waiting) { waiting_ = waiting; }
  /// Whether the node of `key` was made here; true once, for the event that brings its records.
  bool takeMadeNode(const std::string& key) {
    if (madeKey_.empty() || madeKey_ != key) return false;
    madeKey_.clear();
    return true;
  }

  unsigned char* recordRoom(const session_protocol::RecordsHead& head) override {
    roomNode_ = nullptr;
    if (!waiting_ || !madeKey_.empty() || head.valueType == QV_VALUE_TYPE_ASYNC_REPLY ||
        head.path.size() >= sizeof session_.event_->path)
      return nullptr;
    try {
      // The key's store is kept from one message to the next: a stream's path is looked up per message.
      key_.assign(head.path);
      key_ = lowerCase(std::move(key_));
      const std::string& key = key_;
      auto found = tree_.find(key);
      std::shared_ptr<qvNode> made;
      if (found == tree_.end()) {
        // Finding out a new path's setup asks the server, which cannot be done in the middle of a receive.
        if (session_.pathSetups_.find(key) == session_.pathSetups_.end()) return nullptr;
        QVEvent& event = *session_.event_;
        std::memcpy(event.path, head.path.data(), head.path.size());
        event.path[head.path.size()] = '\0';
        event.valueType = head.valueType;
        event.count = head.count;
        made = session_.makeNodeForEvent(flags_, 1).second;
        event.valueType = QV_VALUE_TYPE_NONE;
        event.count = 0;
      } else if (!nodeTakesValueType(*found->second, head.valueType)) {
        return nullptr;
      }
      qvNode& node = made ? *made : *found->second;
      node.setExpectedWindow(recordingTimeS_);
      node.setQueuedBytes(head.recordBytes - head.firstBytes);
      unsigned char* room = node.recordRoom(head.valueType, head.count, head.recordBytes, head.first, head.firstBytes);
      if (room != nullptr) {
        roomNode_ = &node;
        roomStart_ = room;
        roomRecordBytes_ = head.recordBytes / head.count;
      }
      if (room != nullptr && made) {
        tree_.emplace(key, std::move(made));
        madeKey_ = key;
      }
      return room;
    } catch (const std::exception&) {
      // Whatever fails here fails again, with its error, when the event is appended.
      session_.event_->valueType = QV_VALUE_TYPE_NONE;
      session_.event_->count = 0;
      return nullptr;
    }
  }

  bool roomBehind(const unsigned char* end, uint64_t bytes) override {
    // The room began at the end of the node's last chunk; since then only the records received in place
    // behind it can have been appended, which makes the count asked of the chunk larger than needed,
    // never smaller. Its records and those behind them are appended in place while the chunk has room.
    if (!waiting_ || roomNode_ == nullptr || roomRecordBytes_ == 0 || std::less<>()(end, roomStart_)) return false;
    const auto used = static_cast<uint64_t>(end - roomStart_);
    if (used % roomRecordBytes_ != 0 || bytes % roomRecordBytes_ != 0) return false;
    return roomNode_->hasRoomFor((used + bytes) / roomRecordBytes_);
  }

 private:
  ClientSession& session_;
  CoreNodeTree& tree_;
  uint32_t flags_;
  double recordingTimeS_;
  bool waiting_ = false;
  std::string madeKey_;
  std::string key_;
  // The node of the room given last (the tree keeps it while the collection runs), where that room
  // began and the bytes of each of its records.
  qvNode* roomNode_ = nullptr;
  const unsigned char* roomStart_ = nullptr;
  uint64_t roomRecordBytes_ = 0;
};

const std::string& ClientSession::eventKey() {
  const std::string_view path(event_->path, strnlen(event_->path, sizeof event_->path));
  if (path != lastEventPath_) {
    lastEventPath_.assign(path);
    lastEventKey_ = lowerCase(lastEventPath_);
  }
  return lastEventKey_;
}

void ClientSession::pollConnection(int64_t timeoutMs, WaitChecker* checker, int64_t gatherUntil) {
  // Every polled event is used before the next call on the connection, so its records may stay
  // where they were received.
  TimeTracker waited(clock_);
  const auto gather = [&] {
    if (gatherUntil > waited.now()) connection_->gatherFor(gatherUntil - waited.now());
  };
  if (checker == nullptr) {
    gather();
    eventBytes_ = connection_->pollInPlace(*event_, connectionTimeout(timeoutMs));
    return;
  }
  const int64_t end = waited.now() + static_cast<int64_t>(connectionTimeout(timeoutMs)) * 1'000'000;
  for (;;) {
    const int64_t leftMs = (end - waited.now() + 999'999) / 1'000'000;
    gather();
    eventBytes_ = connection_->pollInPlace(*event_, connectionTimeout(std::min(leftMs, kWaitCheckIntervalMs)));
    if (eventPresent()) return;
    waited.update();
    if (waited.now() >= end) return;
    checker->run();
  }
}

EventPayload ClientSession::eventPayload() const { return EventPayload(*event_, eventBytes_); }

void ClientSession::appendEvent(qvNode& node) { node.appendData(eventPayload()); }

std::pair<std::string, std::shared_ptr<qvNode>> ClientSession::makeNodeForEvent(uint32_t flags, uint64_t chunkCount) {
  std::string key = eventKey();
  std::shared_ptr<qvNode> node = nodeFactory_(*event_, apiLevel_);
  const PathSetup& setup = pathSetup(key);
  if (setup.equisampled) node->setEquisampled(true);
  node->resizeChunks(chunkCount);
  node->setTimeBase(setup.timeBase);
  node->setLastPollSamples(setup.lastPollSamples);
  setLossSwitches(*node, flags);
  return {std::move(key), std::move(node)};
}

const ClientSession::PathSetup& ClientSession::pathSetup(const std::string& key) {
  if (const auto known = pathSetups_.find(key); known != pathSetups_.end()) return known->second;
  const PathSetup setup{isEquisampledPath(key), getTimeBase(key)};
  if (pathSetups_.size() >= kMaxPathSetups) pathSetups_.clear();
  return pathSetups_.emplace(key, setup).first->second;
}

void ClientSession::notePolledSamples(const CoreNodeTree& tree) {
  for (const auto& [key, node] : tree)
    if (const auto known = pathSetups_.find(key); known != pathSetups_.end())
      known->second.lastPollSamples = node->lastChunkSamples();
}

uint64_t& ClientSession::deviceClock(const std::string& device) {
  for (auto& clock : deviceClocks_) {
    if (clock.first == device) return clock.second;
  }
  deviceClocks_.emplace_back(device, 1);
  return deviceClocks_.back().second;
}

const std::string& ClientSession::deviceOfPath(const std::string& path) {
  if (path != lastDevicePath_) {
    lastDevicePath_ = path;
    lastDevice_ = extractDeviceFromPath(path);
  }
  return lastDevice_;
}

uint64_t ClientSession::deviceTime(const std::string& path) {
  if (startsWithQv(path)) return steadyMicroseconds();
  const std::string& device = deviceOfPath(path);
  if (device.empty()) return 1;
  return deviceClock(device);
}

void ClientSession::setDeviceTime(uint64_t timestamp, const std::string& path) {
  const std::string& device = deviceOfPath(path);
  if (!device.empty()) deviceClock(device) = timestamp;
}

void ClientSession::stampEventNode(const std::string& key, qvNode& node) {
  if (node.streaming()) {
    if (isDemodSampleNode(node)) setDeviceTime(node.lastChunkTimestamp(), key);
    return;
  }
  node.setLastTimestamp(deviceTime(key));
}

void ClientSession::stampTreeNode(const std::string& key, qvNode& node) {
  if (node.streaming()) return stampEventNode(key, node);
  if (startsWithQv(key)) return node.setLastTimestamp(steadyMicroseconds());
  const uint64_t timestamp = node.lastChunkTimestamp();
  const std::string device = deviceOfPath(key);
  if (!device.empty()) {
    uint64_t& clock = deviceClock(device);
    if (timestamp == clock) {
      ++clock;
    } else if (timestamp > clock) {
      VEXAL_LOG(status) << "Timestamp inversion on path " << key;
    }
  }
  node.setLastTimestamp(deviceTime(key));
}

void ClientSession::collectEvent(double recordingTimeS, CoreNodeTree& tree, uint32_t flags, bool callerTree,
                                 RecordRoom& room, bool& align) {
  const bool alignFlag = (flags & POLL_ALIGN_START) != 0;
  if (event_->valueType == QV_VALUE_TYPE_ASYNC_REPLY) {
    // Replies answer requests and belong to the request tracker. They share the path of the
    // request, often a streamed one, so as node data they would corrupt that path's node.
    const EventPayload payload = eventPayload();
    const std::string eventPath(payload.path());
    bool valuesEnded = false;
    for (uint32_t i = 0; i < event_->count; ++i) {
      const CoreAsyncReply reply(payload, i);
      valuesEnded |= reply.command == kGetAsEventCommand;
      handleAsyncReply(tracker_, reply, eventPath);
    }
    // The reply to a get as event follows the values it sent: a vector of its path still waiting for
    // blocks has lost them.
    if (valuesEnded)
      endOpenValues(tree, flags, [&](const std::string& key, const OpenValue&) {
        return AskedPaths::patternCovers(eventPath, key);
      });
    return;
  }
  const std::string& key = eventKey();
  auto found = tree.find(key);
  if (found == tree.end()) {
    // The server is asked for what the node needs behind the data already on its way: the event waits
    // for the answer, and the poll goes on with it when it comes.
    if (const std::string base = timeBaseLookUp(key); !base.empty()) return parkEvent(base);
    auto made = makeNodeForEvent(flags, 1);
    found = tree.emplace(made.first, std::move(made.second)).first;
    // A stream that starts later must be aligned too: every new node restarts the alignment,
    // until it succeeds after the last one.
    align = alignFlag;
  } else if (!nodeTakesValueType(*found->second, event_->valueType)) {
    // The node would read the event's records in its own layout: the data would be garbage.
    VEXAL_LOG_THROTTLED(warning, 5) << "Dropped an event of value type " << event_->valueType << " on path " << key
                                    << ": its node holds data of another type.";
    return;
  }
  // A node made for records received in place is new to the tree as well.
  if (room.takeMadeNode(key)) align = alignFlag;
  qvNode& node = *found->second;
  node.setExpectedWindow(recordingTimeS);
  // Storage about to grow is sized for what the connection already holds of its path too: draining a
  // backlog brings more than the stream's rate promises, and each further growth would move the
  // samples. Only its own path's: every node of a backlog of several streams sized for all of it
  // would take that many times the address space the samples need.
  if (!node.hasRoomFor(event_->count))
    node.setQueuedBytes(
        connection_->queuedBytes(std::string_view(event_->path, strnlen(event_->path, sizeof event_->path))));
  try {
    appendEvent(node);
  } catch (const std::bad_alloc&) {
    // Memory, not the connection, ran short: the call fails with a sentence, the event's samples are
    // gone, and what the poll collected before stays for the next one.
    noteOpenValue(key, node);
    VEXAL_THROW(QVAPIException("The poll had no memory left for " + std::to_string(event_->count) + " samples of '" +
                                   escapeInvalidUtf8(key) + "', which it dropped; it keeps the " +
                                   std::to_string(node.lastChunkSamples()) +
                                   " it collected of that node for the next poll.",
                               QV_ERROR_MALLOC));
  } catch (...) {
    // A loss raised for a vector that ended: the value that began with the event is open all the same.
    noteOpenValue(key, node);
    throw;
  }
  noteOpenValue(key, node);
  if (callerTree)
    stampTreeNode(key, *found->second);
  else
    stampEventNode(key, *found->second);
  if (align) align = !tree.alignStarts();
}

void ClientSession::noteOpenValue(const std::string& key, const qvNode& node) {
  if (!node.hasOpenValue() && openValues_.empty()) return;
  const auto found = openValues_.find(key);
  if (found != openValues_.end()) {
    openValueBytes_ -= found->second.bytes;
    if (!node.hasOpenValue()) {
      openValues_.erase(found);
      return;
    }
  }
  if (!node.hasOpenValue()) return;
  const int64_t now = platform::monotonicNanoseconds();
  const OpenValue value{now, node.openValueBytes()};
  if (found != openValues_.end())
    found->second = value;
  else
    openValues_.emplace(key, value);
  openValueBytes_ += value.bytes;
  nextStallCheckNs_ = std::min(nextStallCheckNs_, now + kValueContinuationNs);
}

void ClientSession::endOpenValues(CoreNodeTree& tree, uint32_t flags,
                                  const std::function<bool(const std::string&, const OpenValue&)>& which) {
  // Every value chosen ends, and its memory goes, before a loss that one of them raises is passed on.
  std::exception_ptr loss;
  uint64_t released = 0;
  for (auto open = openValues_.begin(); open != openValues_.end();) {
    if (!which(open->first, open->second)) {
      ++open;
      continue;
    }
    released += open->second.bytes;
    openValueBytes_ -= open->second.bytes;
    const auto found = tree.find(open->first);
    open = openValues_.erase(open);
    if (found == tree.end()) continue;
    try {
      endOpenValueOf(*found->second, flags);
    } catch (const QVAPISampleLoss&) {
      if (!loss) loss = std::current_exception();
    }
  }
  // Many small buffers freed in the middle of the heap would stay with the process.
  if (released >= kReturnedHeapBytes) platform::returnFreeHeapPages();
  if (loss) std::rethrow_exception(loss);
}

bool ClientSession::chargeOpenValues() {
  chargedOpenValueBytes_ = openValueBytes_;
  return connection_->chargeOpenValues(openValueBytes_);
}

void ClientSession::checkOpenValues(CoreNodeTree& tree, uint32_t flags) {
  const int64_t now = platform::monotonicNanoseconds();
  if (!chargeOpenValues()) {
    VEXAL_LOG(warning) << "Open vector values and unpolled data reached " << (connection_->keptBytesBound() >> 20)
                       << " MiB. Ended the open vector values to avoid memory overflow.";
    const ExitGuard charge([this] { chargeOpenValues(); });
    endOpenValues(tree, flags, [](const std::string&, const OpenValue&) { return true; });
    return;
  }
  if (now < nextStallCheckNs_) return;
  nextStallCheckNs_ = std::numeric_limits<int64_t>::max();
  endOpenValues(tree, flags, [&](const std::string&, const OpenValue& value) {
    if (now - value.lastBlockNs >= kValueContinuationNs) return true;
    nextStallCheckNs_ = std::min(nextStallCheckNs_, value.lastBlockNs + kValueContinuationNs);
    return false;
  });
}

bool ClientSession::skipUnreadable(const std::function<void()>& pollOnce) {
  try {
    pollOnce();
    return true;
  } catch (const ApiLengthException& unreadable) {
    // One message no event can hold (the connection has dropped it) must not cost the collection the
    // samples it gathered, nor every later one while such messages come: it is named, and the rest go on.
    event_->valueType = QV_VALUE_TYPE_NONE;
    event_->count = 0;
    VEXAL_LOG_THROTTLED(warning, 5) << unreadable.what();
    return false;
  }
}

int64_t ClientSession::collectEvents(double recordingTimeS, int64_t timeoutMs, CoreNodeTree& tree, uint32_t flags,
                                     bool callerTree, WaitChecker* checker) {
  bool align = (flags & POLL_ALIGN_START) != 0;
  TimeTracker clock(clock_);
  // The recording time is the caller's: one beyond the 64-bit nanosecond range saturates the deadline.
  int64_t deadline = 0;
  const int64_t span = doubleToInt64(recordingTimeS * 1e9);
  if (__builtin_add_overflow(clock.now(), span, &deadline))
    deadline = span > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  const auto passed = [&] {
    clock.update();
    return clock.now() > deadline;
  };
  {
    // Gone before the samples are counted: a node it made for records that were expected but never came
    // is no node of this poll.
    RecordRoom room(*this, tree, flags, recordingTimeS);
    const auto check = [checker] {
      if (checker != nullptr) checker->run();
    };
    while (!passed()) {
      // A stream that never pauses leaves no wait to check in: the check also runs between events,
      // once each event is in the tree.
      check();
      // Until the event waiting for its node's time base has it, the events after it wait as well.
      if (parked_) {
        if (resumeParkedEvent(deadline, check)) collectEvent(recordingTimeS, tree, flags, callerTree, room, align);
        continue;
      }
      room.setWaiting(true);
      // Whatever has been received by the deadline is taken then: the waits before it may let several
      // messages gather, and the stream's messages cost one wake-up for several of them.
      const bool polled = skipUnreadable([&] { pollConnection(timeoutMs, checker, deadline); });
      room.setWaiting(false);
      if (polled && eventPresent()) collectEvent(recordingTimeS, tree, flags, callerTree, room, align);
      if (!openValues_.empty() || chargedOpenValueBytes_ != 0) checkOpenValues(tree, flags);
    }
    // What has been received is this tree's: the events that the waits let gather, and what arrived in
    // the rooms of its nodes, up to the last whole records (a message still arriving goes on into the
    // rooms of the next poll, and no record is moved again).
    for (;;) {
      // An event waiting for its node's time base takes it if it has come, without a wait.
      if (parked_) {
        if (!resumeParkedEvent(clock.now(), check)) break;
      } else if (!skipUnreadable([&] { eventBytes_ = connection_->pollReceived(*event_); })) {
        continue;
      }
      if (!eventPresent()) break;
      collectEvent(recordingTimeS, tree, flags, callerTree, room, align);
    }
  }
  // The open values this collection leaves count in the connection's bound until they end.
  if (openValueBytes_ != chargedOpenValueBytes_) chargeOpenValues();
  // A caller's tree may keep its nodes from poll to poll: their storage stays with them.
  if (!callerTree) notePolledSamples(tree);
  return clock.now();
}

CoreNodeTree ClientSession::poll(double recordingTimeS, int64_t timeoutMs, uint32_t flags, const WaitCheck& check) {
  if (!(recordingTimeS > 0)) VEXAL_THROW(QVException("Recording time must be positive."));
  log_.logPoll(LOG_POLL, recordingTimeS, timeoutMs);
  // Samples that an earlier poll received and could not hand over (it was interrupted, or raised a loss)
  // come with this one: its flags decide how further samples join them and whether a loss found raises.
  for (auto& entry : pollTree_) setLossSwitches(*entry.second, flags);
  std::optional<WaitChecker> checker;
  if (check) checker.emplace(check, clock_);
  collectEvents(recordingTimeS, timeoutMs, pollTree_, flags, false, checker ? &*checker : nullptr);
  return takePollTree();
}

void ClientSession::pollInto(double recordingTimeS, int64_t timeoutMs, CoreNodeTree& tree, uint32_t flags) {
  log_.logPoll(LOG_POLL, recordingTimeS, timeoutMs);
  clockStamp_ = collectEvents(recordingTimeS, timeoutMs, tree, flags, true);
  tracker_.expire(*timeTracker_);
}

std::shared_ptr<qvNode> ClientSession::pollEvent(int64_t timeoutMs, const WaitCheck& check) {
  log_.logPollEvent(LOG_POLL_EVENT, timeoutMs);
  std::optional<WaitChecker> checker;
  if (check) checker.emplace(check, clock_);
  TimeTracker clock(clock_);
  const int64_t end = clock.now() + static_cast<int64_t>(connectionTimeout(timeoutMs)) * 1'000'000;
  if (!parked_) {
    pollConnection(timeoutMs, checker ? &*checker : nullptr);
    if (!eventPresent()) return std::make_shared<qvNodeNone>(false);
    if (const std::string base = timeBaseLookUp(eventKey()); !base.empty()) parkEvent(base);
  }
  if (parked_ && !resumeParkedEvent(end, [&] {
        if (checker) checker->run();
      }))
    return std::make_shared<qvNodeNone>(false);
  auto [key, node] = makeNodeForEvent(0, 1);
  appendEvent(*node);
  stampEventNode(key, *node);
  return node;
}

void ClientSession::pollEventRaw(QVEvent& event, int64_t timeoutMs, const WaitCheck& check) {
  if (!check) return connection_->poll(event, connectionTimeout(timeoutMs));
  WaitChecker checker(check, clock_);
  TimeTracker waited(clock_);
  const int64_t end = waited.now() + static_cast<int64_t>(connectionTimeout(timeoutMs)) * 1'000'000;
  for (;;) {
    const int64_t leftMs = (end - waited.now() + 999'999) / 1'000'000;
    connection_->poll(event, connectionTimeout(std::min(leftMs, kWaitCheckIntervalMs)));
    if (event.valueType != QV_VALUE_TYPE_NONE || event.count != 0) return;
    waited.update();
    if (waited.now() >= end) return;
    checker.run();
  }
}

CoreNodeTree ClientSession::takePollTree() {
  CoreNodeTree result;
  for (auto entry = pollTree_.begin(); entry != pollTree_.end();) {
    MovedNode moved = entry->second->moveToNewNode();
    if (!moved.node->allChunksEmpty()) result.emplace(entry->first, std::move(moved.node));
    // Vector nodes stay, emptied, with the value they are assembling.
    entry = moved.removeSource ? pollTree_.erase(entry) : std::next(entry);
  }
  return result;
}

}  // namespace vexal
