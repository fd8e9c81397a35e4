// Which replies the connection keeps as they are parsed: the request in progress, the refusals of
// writes nobody waits for, one stray command status at a time, and nothing else.
#include <gtest/gtest.h>

#include "connection/binmsg/BinmsgMessageTypes.h"
#include "connection/binmsg/ExpectedReplies.h"

namespace vexal {
namespace {

using Wait = ExpectedReplies::Wait;

TEST(ExpectedReplies, TheRequestInProgressTakesEveryMessageOfItsReference) {
  ExpectedReplies expected;
  expected.issued(7, Wait::Reply);
  for (MessageType type : {binmsg::getAcceptedReply, binmsg::nodeData, binmsg::nodeData, binmsg::commandStatus})
    EXPECT_TRUE(expected.keep(type, 7)) << type;
  EXPECT_FALSE(expected.keep(binmsg::nodeData, 6));
  EXPECT_FALSE(expected.keep(binmsg::syncedReply, 0xF000));
  // The next request ends this one: its late replies go.
  expected.issued(8, Wait::Reply);
  EXPECT_FALSE(expected.keep(binmsg::nodeData, 7));
  EXPECT_TRUE(expected.keep(binmsg::nodeData, 8));
  // Polling means no request waits any more.
  expected.settled();
  EXPECT_FALSE(expected.keep(binmsg::nodeData, 8));
}

TEST(ExpectedReplies, AWriteNobodyWaitsForKeepsOnlyItsFirstRefusal) {
  ExpectedReplies expected;
  expected.issued(3, Wait::StatusOnly);
  expected.issued(4, Wait::StatusOnly);
  EXPECT_FALSE(expected.keep(binmsg::setAcceptedReply, 3));
  EXPECT_FALSE(expected.keep(binmsg::nodeData, 3));
  EXPECT_TRUE(expected.keep(binmsg::commandStatus, 4));
  EXPECT_TRUE(expected.keep(binmsg::commandStatus, 3));
  // A second refusal of the same write is a stray status: one of those waits at a time.
  EXPECT_TRUE(expected.keep(binmsg::commandStatus, 3));
  EXPECT_FALSE(expected.keep(binmsg::commandStatus, 3));
  EXPECT_FALSE(expected.keep(binmsg::commandStatus, 999));
  expected.statusesReported();
  EXPECT_TRUE(expected.keep(binmsg::commandStatus, 999));
  // A reference issued again starts afresh.
  expected.issued(3, Wait::Reply);
  EXPECT_TRUE(expected.keep(binmsg::nodeData, 3));
  expected.clear();
  EXPECT_FALSE(expected.keep(binmsg::nodeData, 3));
  EXPECT_TRUE(expected.keep(binmsg::commandStatus, 3));
}

TEST(ExpectedReplies, AReadAsideIsKeptThroughOtherRequestsAndPollsUntilGivenUp) {
  ExpectedReplies expected;
  expected.issued(5, Wait::Aside);
  expected.issued(6, Wait::Reply);
  expected.settled();
  expected.issued(7, Wait::StatusOnly);
  for (MessageType type : {binmsg::getAcceptedReply, binmsg::nodeData, binmsg::commandStatus})
    EXPECT_TRUE(expected.keep(type, 5)) << type;
  EXPECT_TRUE(expected.aside(5));
  // Its refusal is its own: no other request reports it.
  EXPECT_FALSE(expected.reportable(5));
  expected.givenUpAside();
  EXPECT_FALSE(expected.keep(binmsg::nodeData, 5));
  EXPECT_TRUE(expected.reportable(5));
}

TEST(ExpectedReplies, AFenceIsKeptWithItsRequestAndItsLateAnswersGoWithoutARefusal) {
  ExpectedReplies expected;
  expected.issued(9, Wait::Reply);
  expected.issued(10, Wait::Fence);
  EXPECT_TRUE(expected.keep(binmsg::vectorChunkAcceptedReply, 9));
  EXPECT_TRUE(expected.keep(binmsg::nodeListReply, 10));
  EXPECT_FALSE(expected.reportable(10));
  // The request is over: the fence's late answer goes, its refusal too, and none is reported.
  expected.issued(11, Wait::Reply);
  EXPECT_FALSE(expected.keep(binmsg::nodeListReply, 10));
  EXPECT_FALSE(expected.keep(binmsg::commandStatus, 10));
  EXPECT_FALSE(expected.reportable(10));
  // A stray status of any other request is kept for the next one to report, as ever.
  EXPECT_TRUE(expected.keep(binmsg::commandStatus, 3));
  // A fence's reference issued again starts afresh.
  expected.issued(10, Wait::Reply);
  EXPECT_TRUE(expected.keep(binmsg::nodeData, 10));
}

}  // namespace
}  // namespace vexal
