// The result hand-over between a reader and the module thread: delivery, a stopped thread, and a
// reader that gives up, whose tree a late module thread must never fill.
#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <stdexcept>
#include <thread>

#include "modules/framework/ResultHandOver.h"
#include "nodes/qvData.h"
#include "nodes/tree/CoreNodeTree.h"
#include "support/Eventually.h"

namespace vexal::detail {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

const auto kNeverStopped = [] { return false; };

void putResult(CoreNodeTree& tree) {
  tree["/result"] = std::make_shared<qvData<CoreDouble>>(false, CoreDouble(1, 2.0));
}

TEST(ResultHandOverTest, TheModuleThreadFillsTheWaitingReadersTree) {
  ResultHandOver handOver;
  std::thread module([&] {
    ASSERT_TRUE(eventually([&] { return handOver.requested(); }));
    EXPECT_TRUE(handOver.deliver(putResult));
  });
  CoreNodeTree tree;
  EXPECT_EQ(handOver.await(tree, 10s, kNeverStopped), ResultHandOver::Outcome::delivered);
  module.join();
  EXPECT_EQ(tree.count("/result"), 1u);
  EXPECT_FALSE(handOver.requested());
}

TEST(ResultHandOverTest, AReaderThatTimedOutWithdrawsItsRequest) {
  ResultHandOver handOver;
  {
    CoreNodeTree tree;
    EXPECT_EQ(handOver.await(tree, 20ms, kNeverStopped), ResultHandOver::Outcome::timedOut);
  }
  // The reader and its tree are gone: a late module thread finds nothing to serve.
  EXPECT_FALSE(handOver.requested());
  bool filled = false;
  EXPECT_FALSE(handOver.deliver([&](CoreNodeTree&) { filled = true; }));
  EXPECT_FALSE(filled);
}

TEST(ResultHandOverTest, AStoppedThreadIsNotWaitedFor) {
  ResultHandOver handOver;
  CoreNodeTree tree;
  EXPECT_EQ(handOver.await(tree, 10s, [] { return true; }), ResultHandOver::Outcome::threadStopped);
  EXPECT_FALSE(handOver.requested());
}

TEST(ResultHandOverTest, AWaitingReaderWakesWhenTheThreadEnds) {
  ResultHandOver handOver;
  std::thread module([&] {
    ASSERT_TRUE(eventually([&] { return handOver.requested(); }));
    handOver.threadEnded();
  });
  CoreNodeTree tree;
  EXPECT_EQ(handOver.await(tree, 10s, kNeverStopped), ResultHandOver::Outcome::threadStopped);
  module.join();
  EXPECT_TRUE(tree.empty());
  // An ended thread's wake-up does not answer the next reader.
  EXPECT_EQ(handOver.await(tree, 20ms, kNeverStopped), ResultHandOver::Outcome::timedOut);
}

TEST(ResultHandOverTest, AFailureWhileFillingReachesTheReader) {
  ResultHandOver handOver;
  std::thread module([&] {
    ASSERT_TRUE(eventually([&] { return handOver.requested(); }));
    EXPECT_THROW(handOver.deliver([](CoreNodeTree&) { throw std::runtime_error("broken"); }), std::runtime_error);
  });
  CoreNodeTree tree;
  EXPECT_THROW(handOver.await(tree, 10s, kNeverStopped), std::runtime_error);
  module.join();
}

TEST(ResultHandOverTest, AWaitingReaderReceivesTheFailureThatEndsTheThread) {
  ResultHandOver handOver;
  std::thread module([&] {
    ASSERT_TRUE(eventually([&] { return handOver.requested(); }));
    EXPECT_TRUE(handOver.threadFailed(std::make_exception_ptr(std::runtime_error("connection lost"))));
  });
  CoreNodeTree tree;
  try {
    handOver.await(tree, 60s, kNeverStopped);
    ADD_FAILURE() << "the reader was not told";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "connection lost");
  }
  module.join();
  EXPECT_TRUE(tree.empty());
  EXPECT_FALSE(handOver.requested());
  // Nobody waits when the next failure comes: the thread keeps it, and the next reader is not answered by it.
  EXPECT_FALSE(handOver.threadFailed(std::make_exception_ptr(std::runtime_error("later"))));
  EXPECT_EQ(handOver.await(tree, 20ms, kNeverStopped), ResultHandOver::Outcome::timedOut);
}

}  // namespace
}  // namespace vexal::detail
