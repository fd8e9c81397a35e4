// Tagged request tracking: reply checks, error records and expiry with a hand-moved clock.
#include "session/AsyncRequestTracker.h"

#include <gtest/gtest.h>

#include "nodes/records/SampleRecords.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

// Feeds hand-built replies and clock steps to an AsyncRequestTracker and checks two results: which
// entries remain in the tracker and which records were logged. Replies enter through
// handleAsyncReply or handleGetReply, which find the request by tag, while expire drops requests
// that have waited too long. The fixture owns the time, so a test ages requests by adding
// nanoseconds to nowNs_ between track and expire.
class TrackerFixture : public ::testing::Test {
 protected:
  CoreAsyncReply reply(uint16_t command, uint32_t result, uint32_t tag) {
    CoreAsyncReply r;
    r.command = command;
    r.resultcode = result;
    r.tag = tag;
    return r;
  }

  int64_t nowNs_ = 5'000'000'000;
  // The lambda reads nowNs_ at call time, so changing that field also moves a clock already handed
  // to the tracker.
  std::shared_ptr<TimeTracker> clock_ = std::make_shared<TimeTracker>([this] { return nowNs_; });
  AsyncRequestTracker tracker_;
  test::LogCapture records_;
};

TEST_F(TrackerFixture, UnknownTagIsReportedAndChangesNothing) {
  tracker_.track(clock_, 6, "/dev1/a", 3);
  handleAsyncReply(tracker_, reply(6, 0, 4), "/dev1/x");
  EXPECT_TRUE(
      records_.contains(logging::Severity::error, "ASYNC: no request tracking with tag=4, cmd=6 on path '/dev1/x'."));
  EXPECT_EQ(tracker_.size(), 1u);
}

TEST_F(TrackerFixture, CommandMismatchIsReportedAndStillUntracks) {
  tracker_.track(clock_, 6, "/dev1/a", 3);
  handleAsyncReply(tracker_, reply(11, 0, 3), "/dev1/a");
  EXPECT_TRUE(
      records_.contains(logging::Severity::error,
                        "ASYNC: cmd=11 in reply with tag=3 does not match cmd=6 in the request with the same tag"));
  EXPECT_TRUE(tracker_.empty());
}

TEST_F(TrackerFixture, ErrorReplyNamesTheRequestPath) {
  tracker_.track(clock_, 6, "/dev1/a", 3);
  // The reply arrives with a path other than the tracked one, which shows that the record takes
  // its path from the request.
  handleAsyncReply(tracker_, reply(6, 3, 3), "/dev1/other");
  EXPECT_TRUE(records_.contains(logging::Severity::error,
                                "ASYNC: got error=3 reply for request with tag=3, cmd=6, path=/dev1/a"));
  EXPECT_TRUE(tracker_.empty());
}

TEST_F(TrackerFixture, GetReplyErrorGivesUpThePendingPath) {
  std::set<std::string> pending = {"/dev1/a", "/dev1/b"};
  tracker_.track(clock_, 6, "/dev1/a", 1);
  tracker_.track(clock_, 6, "/dev1/b", 2);
  // Only the error reply removes its path from pending. The good reply for tag 2 leaves /dev1/b
  // there, and tag 9 matches no request, so it is just reported.
  handleGetReply(reply(6, 3, 1), tracker_, pending, "/dev1/a");
  handleGetReply(reply(6, 0, 2), tracker_, pending, "/dev1/b");
  handleGetReply(reply(6, 0, 9), tracker_, pending, "/dev1/c");
  EXPECT_EQ(pending, std::set<std::string>{"/dev1/b"});
  EXPECT_TRUE(tracker_.empty());
  EXPECT_TRUE(records_.contains("Get: got error=3 reply for request with tag=1, cmd=6, path=/dev1/a"));
  EXPECT_TRUE(records_.contains("Get: no request tracking with tag=9, cmd=6 on path '/dev1/c'."));
}

TEST_F(TrackerFixture, ExpiryAfterSixtySecondsIsSilentForStreamedReads) {
  tracker_.track(clock_, 6, "/dev1/demods/0/sample", 6);
  tracker_.track(clock_, 6, "/dev1/sigouts/0/on", 7);
  nowNs_ += 60'000'000'000;
  tracker_.expire(*clock_);
  EXPECT_EQ(tracker_.size(), 2u);  // exactly at the deadline: not yet passed
  nowNs_ += 1;
  tracker_.expire(*clock_);
  EXPECT_TRUE(tracker_.empty());
  // Both entries are gone, but only tag 7 left a record, because the demodulator sample path
  // expires without one.
  EXPECT_EQ(records_.count("ASYNC: no reply"), 1u);
  EXPECT_TRUE(records_.contains(
      logging::Severity::error,
      "ASYNC: no reply for tag=7 within timeout=60s, cmd=6, path=/dev1/sigouts/0/on - stop tracking"));
}

TEST_F(TrackerFixture, ExpiryStopsAtTheFirstRequestStillDue) {
  tracker_.track(clock_, 6, "/dev1/a", 1);
  nowNs_ += 30'000'000'000;
  tracker_.track(clock_, 6, "/dev1/b", 2);
  nowNs_ += 31'000'000'000;
  // The first request is now 61 s old and the second 31 s, so only the first is past the 60 s
  // limit.
  tracker_.expire(*clock_);
  EXPECT_EQ(tracker_.size(), 1u);
  EXPECT_EQ(tracker_.lookup(2).path, "/dev1/b");
}

TEST_F(TrackerFixture, ReusedTagKeepsTheNewestEntryReachable) {
  tracker_.track(clock_, 6, "/dev1/a", 5);
  tracker_.track(clock_, 6, "/dev1/b", 5);  // the older request keeps the tag
  EXPECT_EQ(tracker_.lookup(5).path, "/dev1/a");
  // This frees tag 5 while the duplicate /dev1/b still waits for its expiry.
  tracker_.untrack(5);
  nowNs_ += 30'000'000'000;
  tracker_.track(clock_, 6, "/dev1/c", 5);
  nowNs_ += 31'000'000'000;
  // The duplicate "/dev1/b" expires; the entry of the newer "/dev1/c" must survive it.
  tracker_.expire(*clock_);
  EXPECT_EQ(tracker_.size(), 1u);
  EXPECT_EQ(tracker_.lookup(5).path, "/dev1/c");
  tracker_.untrack(5);
  EXPECT_TRUE(tracker_.empty());
}

}  // namespace
}  // namespace vexal
