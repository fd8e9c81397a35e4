// Bounded, ordered and closable carrying of exceptions between threads.
#include "foundation/threading/ExceptionCarrier.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/Exceptions.h"

namespace vexal::exception {
namespace {

// Throws and catches the exception on the spot, so that the pointer carries what the throwing
// macro attached. The last return is never reached.
boost::exception_ptr thrown(const std::string& message) {
  try {
    VEXAL_THROW(QVDeviceException(message));
  } catch (...) {
    return boost::current_exception();
  }
  return {};
}

// Needs a non-empty pointer. An exception that is not a QVException passes through and fails the
// calling test.
std::string messageOf(const boost::exception_ptr& pointer) {
  try {
    boost::rethrow_exception(pointer);
  } catch (const QVException& e) {
    return e.what();
  }
  return {};
}

class ExceptionCarrierTest : public ::testing::Test {
 protected:
  ExceptionCarrier carrier_{1024};
};

TEST_F(ExceptionCarrierTest, KeepsTheFirst1024InPushOrder) {
  // The push of "1024" finds the carrier full and is the one dropped; the oldest entries stay, so
  // 0 to 1023 come out.
  for (int i = 0; i < 1025; ++i) {
    carrier_.push(thrown(std::to_string(i)));
  }
  for (int i = 0; i < 1024; ++i) {
    const boost::exception_ptr next = carrier_.pop();
    ASSERT_TRUE(next) << i;
    EXPECT_EQ(messageOf(next), std::to_string(i));
  }
  EXPECT_FALSE(carrier_.pop());
}

TEST_F(ExceptionCarrierTest, ClosedCarrierDropsPushesButStillGivesOutQueued) {
  carrier_.push(thrown("before"));
  carrier_.close();
  carrier_.push(thrown("after"));
  EXPECT_EQ(messageOf(carrier_.pop()), "before");
  EXPECT_FALSE(carrier_.pop());
}

TEST_F(ExceptionCarrierTest, ResetEmptiesAndReopens) {
  carrier_.push(thrown("old"));
  carrier_.close();
  // A closed carrier still gives out what is queued, so it is reset that discards "old" here.
  carrier_.reset();
  carrier_.push(thrown("new"));
  EXPECT_EQ(messageOf(carrier_.pop()), "new");
  EXPECT_FALSE(carrier_.pop());
}

TEST_F(ExceptionCarrierTest, EmptyCarrierGivesNothing) {
  EXPECT_FALSE(carrier_.pop());
  // With nothing queued, rethrowFirst simply returns.
  EXPECT_NO_THROW(carrier_.rethrowFirst());
}

TEST_F(ExceptionCarrierTest, EmptyPointerIsNotQueued) {
  // If it were queued, pop would return an empty pointer while "real" still waited, and a draining
  // loop would take that for the end.
  carrier_.push(boost::exception_ptr());
  carrier_.push(thrown("real"));
  EXPECT_EQ(messageOf(carrier_.pop()), "real");
}

TEST_F(ExceptionCarrierTest, RethrowFirstThrowsTheOlderAndKeepsTheNewer) {
  carrier_.push(thrown("older"));
  carrier_.push(thrown("newer"));
  try {
    carrier_.rethrowFirst();
    ADD_FAILURE() << "nothing rethrown";
  } catch (const QVDeviceException& e) {
    EXPECT_STREQ(e.what(), "older");
  }
  // The rethrown exception has left the queue, so the next pop gives the newer one.
  EXPECT_EQ(messageOf(carrier_.pop()), "newer");
}

// The exception leaves the carrier unlocked: a handler may use the carrier at once.
TEST_F(ExceptionCarrierTest, HandlerOfRethrownExceptionCanUseTheCarrier) {
  carrier_.push(thrown("first"));
  try {
    carrier_.rethrowFirst();
  } catch (const QVException&) {
    carrier_.push(thrown("from handler"));
  }
  // "first" was removed before it was thrown, so the handler's exception is now at the front.
  EXPECT_EQ(messageOf(carrier_.pop()), "from handler");
}

// Shutdown logs each carried exception by its description.
TEST_F(ExceptionCarrierTest, DrainedExceptionsDescribeThemselves) {
  carrier_.push(thrown("module failed"));
  carrier_.close();
  std::vector<std::string> descriptions;
  // The empty pointer from pop ends the loop.
  while (const boost::exception_ptr next = carrier_.pop()) {
    try {
      boost::rethrow_exception(next);
    } catch (const QVException& e) {
      descriptions.push_back(e.describe());
    }
  }
  ASSERT_EQ(descriptions.size(), 1u);
  // A match at position 0 means the description starts with this text; what follows depends on the
  // place of the throw.
  EXPECT_EQ(descriptions[0].rfind("Exception: module failed\nSource: ", 0), 0u) << descriptions[0];
}

TEST(ExceptionCarrierConcurrencyTest, ProducersNeverExceedTheCapacity) {
  ExceptionCarrier carrier(100);
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&carrier] {
      for (int i = 0; i < 50; ++i) {
        carrier.push(thrown("x"));
      }
    });
  }
  for (auto& producer : producers) {
    producer.join();
  }
  int count = 0;
  while (carrier.pop()) {
    ++count;
  }
  // The threads push 4 x 50 = 200 exceptions and nothing is popped until they are joined, so
  // exactly 100 must remain. More would mean that the check for room and the insertion can be
  // split between threads.
  EXPECT_EQ(count, 100);
}

}  // namespace
}  // namespace vexal::exception
