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

}  // namespace
}  // namespace vexal
