/*
 * Keeps requests in a list in the order they were tracked and, beside it, a map from tag to list
 * position, so that a reply finds its request by tag while expiry looks only at the front. A
 * request enters through track and leaves through untrack after its reply was checked, or through
 * expire when none came. Both ways out use erase, which keeps the list, the map and the remembered
 * lookup in step.
 */
#include "session/AsyncRequestTracker.h"

#include <boost/regex.hpp>

#include "foundation/logging/Logging.h"
#include "nodes/records/SampleRecords.h"

namespace vexal {

namespace {

/// Reads of streamed data: a get-as-event of these is often not answered, which is no fault.
bool isSilentPath(const std::string& path) {
  // Compiled once, at the first call. The whole path has to match, in lower case:
  // /dev12/demods/0/sample is silent, /dev12/demods/0/rate is not.
  static const boost::regex silent(
      "/dev[0-9]+/(aucarts/[0-9]+/sample|aupolars/[0-9]+/sample|auxins/[0-9]+/sample|boxcars/[0-9]+/sample|"
      "cnts/[0-9]+/sample|demods/[0-9]+/sample|dios/[0-9]+/input|features/code|inputpwas/[0-9]+/wave|"
      "outputpwas/[0-9]+/wave|pids/[0-9]+/stream/(shift|value|error)|scopes/[0-9]+/stream/sample|"
      "scopes/[0-9]+/wave|stats/cmdstream/packetslost|stats/datastream/packetslost)",
      boost::regex::perl);
  return boost::regex_match(path, silent);
}

}  // namespace

void AsyncRequestTracker::track(const std::shared_ptr<TimeTracker>& clock, uint16_t command, const std::string& path,
                                uint32_t tag) {
  clock->update();
  // The same limit for each request, appended at the back, keeps the earlier deadlines in front;
  // expire relies on this when it stops at the first request still in time.
  requests_.push_back(TrackedRequest{command, path, tag, Timeout(clock, kReplyLimitNs, 0)});
  // List iterators stay valid while other requests come and go, so the map may hold them. For a
  // tag already present, emplace changes nothing.
  tags_.emplace(tag, std::prev(requests_.end()));
}

const TrackedRequest& AsyncRequestTracker::lookup(uint32_t tag) {
  lastTag_ = tag;
  lastPosition_ = tags_.find(tag);
  return lastPosition_ == tags_.end() ? empty_ : *lastPosition_->second;
}

void AsyncRequestTracker::erase(Position position) {
  // Only the map entry that refers to this very request goes: a tag reused by a newer request
  // keeps that request's entry.
  const auto entry = tags_.find(position->tag);
  if (entry != tags_.end() && entry->second == position) {
    // The remembered position would dangle after the map erase, and the next untrack of the same
    // tag would use it.
    if (entry == lastPosition_) lastPosition_ = tags_.end();
    tags_.erase(entry);
  }
  requests_.erase(position);
}

void AsyncRequestTracker::untrack(uint32_t tag) {
  auto entry = (tag == lastTag_) ? lastPosition_ : tags_.find(tag);
  if (entry == tags_.end()) return;
  erase(entry->second);
}

void AsyncRequestTracker::expire(TimeTracker& clock) {
  clock.update();
  while (!requests_.empty() && requests_.front().deadline.expired()) {
    const TrackedRequest& request = requests_.front();
    // Only the log record depends on the path; the request is erased either way, after the record
    // has used its text.
    if (!(request.command == 6 && isSilentPath(request.path))) {
      VEXAL_LOG(error) << "ASYNC: no reply for tag=" << request.tag << " within timeout=" << 60 << "s"
                       << ", cmd=" << request.command << ", path=" << request.path << " - stop tracking";
    }
    erase(requests_.begin());
  }
}

const TrackedRequest* AsyncRequestTracker::checkReply(const CoreAsyncReply& reply, const std::string& eventPath,
                                                      const std::string& prefix, bool& failed) {
  failed = false;
  const TrackedRequest& request = lookup(reply.tag);
  const auto command = static_cast<uint16_t>(reply.command);
  const auto result = static_cast<uint16_t>(reply.resultcode);
  if (request.tag == 0) {
    VEXAL_LOG(error) << prefix << ": no request tracking with tag=" << reply.tag << ", cmd=" << command << " on path '"
                     << eventPath << "'.";
    return nullptr;
  }
  // A different command is only logged: the request is still returned, so both reply handlers stop
  // tracking it.
  if (command != request.command) {
    VEXAL_LOG(error) << prefix << ": cmd=" << command << " in reply with tag=" << reply.tag
                     << " does not match cmd=" << request.command << " in the request with the same tag";
  }
  if (result != 0) {
    VEXAL_LOG(error) << prefix << ": got error=" << result << " reply for request with tag=" << reply.tag
                     << ", cmd=" << command << ", path=" << request.path;
    failed = true;
  }
  return &request;
}

void handleAsyncReply(AsyncRequestTracker& tracker, const CoreAsyncReply& reply, const std::string& eventPath) {
  bool failed = false;
  if (tracker.checkReply(reply, eventPath, "ASYNC", failed)) tracker.untrack(reply.tag);
}

void handleGetReply(const CoreAsyncReply& reply, AsyncRequestTracker& tracker, std::set<std::string>& pending,
                    const std::string& eventPath) {
  bool failed = false;
  const TrackedRequest* request = tracker.checkReply(reply, eventPath, "Get", failed);
  if (!request) return;
  // The path lives in the tracked request, so it has to be used before untrack destroys that
  // request.
  if (failed) pending.erase(request->path);
  tracker.untrack(reply.tag);
}

}  // namespace vexal
