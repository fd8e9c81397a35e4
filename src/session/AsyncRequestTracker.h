// Tagged requests that are answered later by asynchronous replies, kept until the reply or a time limit.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "foundation/threading/Timeout.h"

namespace vexal {

struct CoreAsyncReply;

/// One request waiting for its reply.
struct TrackedRequest {
  uint16_t command = 0;
  std::string path;
  /// 0 marks the empty entry that a lookup of an unknown tag yields.
  uint32_t tag = 0;
  Timeout deadline;
};

/// Remembers tagged requests, matches replies to them by tag and reports mismatches, errors and
/// missing replies in the library log. Used by one thread, the one of its session.
class AsyncRequestTracker {
 public:
  static constexpr int64_t kReplyLimitNs = 60'000'000'000;

  AsyncRequestTracker() = default;
  AsyncRequestTracker(const AsyncRequestTracker&) = delete;
  AsyncRequestTracker& operator=(const AsyncRequestTracker&) = delete;

  /// Appends a request whose reply is due within 60 s of the clock's refreshed time. A tag that is
  /// tracked already keeps its older request; the new one then leaves only by expiry.
  void track(const std::shared_ptr<TimeTracker>& clock, uint16_t command, const std::string& path, uint32_t tag);
  void untrack(uint32_t tag);
  /// Removes the requests whose deadline has passed, with an error record for each one that is not
  /// a streamed-data read (those are often never answered).
  void expire(TimeTracker& clock);

  /// The request of a tag, or the empty entry.
  const TrackedRequest& lookup(uint32_t tag);
  size_t size() const { return requests_.size(); }
  bool empty() const { return requests_.empty(); }

  /// Checks a reply against its request (log-record texts begin with `prefix`, "ASYNC" or "Get")
  /// and stops tracking it. Returns the path of the request when the reply reports an error.
  const TrackedRequest* checkReply(const CoreAsyncReply& reply, const std::string& eventPath, const std::string& prefix,
                                   bool& failed);

 private:
  using Position = std::list<TrackedRequest>::iterator;

  void erase(Position position);

  std::list<TrackedRequest> requests_;
  std::map<uint32_t, Position> tags_;
  TrackedRequest empty_;
  // The last lookup, so that the untrack after a reply check needs no second search.
  uint32_t lastTag_ = 0;
  std::map<uint32_t, Position>::iterator lastPosition_ = tags_.end();
};

/// The reply check of the session's own tracker (used while polling into a tree).
void handleAsyncReply(AsyncRequestTracker& tracker, const CoreAsyncReply& reply, const std::string& eventPath);

/// The reply check of the node-by-node get: a failed request also gives up its path.
void handleGetReply(const CoreAsyncReply& reply, AsyncRequestTracker& tracker, std::set<std::string>& pending,
                    const std::string& eventPath);

}  // namespace vexal
