// The request counter of the binary protocol.
#include "connection/binmsg/SequenceNumber.h"

#include <gtest/gtest.h>

namespace vexal {
namespace {

// Steps the counter through its full 16-bit range and past the end, checking that zero is skipped
// at the wrap and that a reset starts again from 1 after the counter has been used.
TEST(SequenceNumberTest, RunsFromOneTo65535AndWrapsToOneNeverZero) {
  SequenceNumber counter;
  resetSequenceNumber(counter);
  EXPECT_EQ(nextSequenceNumber(counter), 1);
  uint16_t last = 1;
  for (int i = 2; i <= 65535; ++i) {
    last = nextSequenceNumber(counter);
    ASSERT_NE(last, 0);
  }
  EXPECT_EQ(last, 65535);
  EXPECT_EQ(nextSequenceNumber(counter), 1);
  EXPECT_EQ(nextSequenceNumber(counter), 2);
  resetSequenceNumber(counter);
  EXPECT_EQ(nextSequenceNumber(counter), 1);
}

}  // namespace
}  // namespace vexal
