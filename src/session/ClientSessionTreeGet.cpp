// Client session: current values of a set of nodes, read by the server or node by node.
#include <map>
#include <set>
#include <sstream>

#include "foundation/logging/Logging.h"
#include "foundation/threading/Timeout.h"
#include "foundation/utilities/PathUtil.h"
#include "foundation/utilities/TextUtil.h"
#include "nodes/qvNode.h"
#include "nodes/records/EventPayload.h"
#include "session/ClientSession.h"

namespace vexal {

namespace {

constexpr int64_t kOverallLimitNs = 60'000'000'000;
constexpr int64_t kIdleLimitNs = 10'000'000'000;
constexpr uint32_t kCollectTimeoutMs = 100;
constexpr uint16_t kGetAsEventCommand = 6;

/// Nodes the legacy server lists but cannot send as an event.
bool isLegacyExcluded(const std::string& path) {
  static const char* const excluded[] = {"scopes/0/wave", "status/echowrite", "cpus/0/output", "/qv/trees",
                                         "/qv/mds/groups/0/keepalive"};
  for (const char* part : excluded) {
    if (path.find(part) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

uint32_t nextRequestTag(uint32_t& counter) {
  counter = counter == 0xFFFFFFFFu ? 1 : counter + 1;
  return counter;
}

/// The state of one node-by-node read.
struct ClientSession::NodeByNodeGet {
  std::vector<std::string> nodes;
  std::set<std::string> pending;
  AsyncRequestTracker tracker;
  std::map<std::string, std::unique_ptr<qvNode>> results;
};

std::vector<std::unique_ptr<qvNode>> ClientSession::get(const std::string& paths, uint32_t flags) {
  log_.logPathFlags(LOG_GET, paths, flags);
  if (connection_->isArvelServer()) return getNodeByNode(paths, flags & 8);
  if (connection_->hasNewGetSupport()) return getViaServer(paths, flags);
  return getNodeByNode(paths, flags);
}

std::vector<std::unique_ptr<qvNode>> ClientSession::getViaServer(const std::string& paths, uint32_t flags) {
  std::vector<std::unique_ptr<qvNode>> nodes = connection_->getNodes(paths, flags);
  for (auto& node : nodes) {
    node->setTimeBase(getTimeBase(node->path()));
    if (!node->streaming()) node->setLastTimestamp(deviceTime(node->path()));
  }
  return nodes;
}

void ClientSession::storeGetEvent(NodeByNodeGet& get) {
  const std::string key = eventKey();
  if (get.pending.count(key) == 0) return;  // streamed data of subscriptions, among others
  std::unique_ptr<qvNode> node = nodeFactory_(*event_, apiLevel_);
  const auto earlier = get.results.find(key);
  const bool vector = event_->valueType == QV_VALUE_TYPE_VECTOR_DATA;
  if (vector && earlier != get.results.end()) node = std::move(earlier->second);
  node->resizeChunks(1);
  node->setTimeBase(getTimeBase(key));
  appendEvent(*node);
  if (!node->streaming()) node->setLastTimestamp(deviceTime(key));
  // A vector arrives in parts; the path is answered when the last chunk holds a whole vector.
  if (!vector || !node->allChunksEmpty()) get.pending.erase(key);
  get.results[key] = std::move(node);
}

void ClientSession::handleGetEvent(NodeByNodeGet& get) {
  if (event_->valueType == QV_VALUE_TYPE_ASYNC_REPLY) {
    const EventPayload payload = eventPayload();
    const std::string eventPath(payload.path());
    for (uint32_t i = 0; i < event_->count; ++i) {
      handleGetReply(CoreAsyncReply(payload, i), get.tracker, get.pending, eventPath);
    }
    return;
  }
  storeGetEvent(get);
}

std::vector<std::unique_ptr<qvNode>> ClientSession::getNodeByNode(const std::string& paths, uint32_t flags) {
  NodeByNodeGet get;
  const uint32_t listFlags = flags | kAbsoluteLeavesListing;
  for (const std::string& piece : splitNodeList(paths)) {
    for (const std::string& path : connection_->listNodes(piece, listFlags)) get.nodes.push_back(lowerCase(path));
  }
  if (connection_->isArvelServer()) std::erase_if(get.nodes, isLegacyExcluded);

  size_t n = 0;
  for (const std::string& path : get.nodes) {
    ++n;
    const uint32_t tag = nextRequestTag(tagCounter_);
    if (connection_->asyncGetValueAsPollData(path, tag)) get.tracker.track(timeTracker_, kGetAsEventCommand, path, tag);
    get.pending.insert(path);
    if (n > 10) {
      // Collect what has come so far, so that replies do not pile up on the connection.
      pollConnection(0);
      if (eventPresent()) handleGetEvent(get);
    }
  }

  auto clock = std::make_shared<TimeTracker>(clock_);
  Timeout overall(clock, kOverallLimitNs, 0);
  Timeout idle(clock, kIdleLimitNs, 0);
  while (!get.pending.empty() || !get.tracker.empty()) {
    if (overall.expired() || idle.expired()) {
      if (!get.pending.empty()) {
        std::ostringstream text;
        text << "Unable to get node(s):";
        for (const std::string& path : get.pending) text << "\n" << path;
        VEXAL_LOG(warning) << text.str();
      }
      break;
    }
    pollConnection(kCollectTimeoutMs);
    if (eventPresent()) {
      idle.restart();
      handleGetEvent(get);
    }
    clock->update();
  }

  std::vector<std::unique_ptr<qvNode>> result;
  for (const std::string& path : get.nodes) {
    const auto found = get.results.find(path);
    // A path listed twice is moved at its first occurrence; the entry is erased so it is never reused.
    if (found == get.results.end()) continue;
    result.push_back(std::move(found->second));
    get.results.erase(found);
  }
  return result;
}

}  // namespace vexal
