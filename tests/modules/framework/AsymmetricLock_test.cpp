// Request slots with a poster and a server thread: served, timed out and served later, failures
// handed back, and the after-wait action.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "modules/framework/AsymmetricLock.h"
#include "support/Eventually.h"

namespace vexal {
namespace {

using testing::eventually;

constexpr int64_t kLong = 10'000'000'000;  // ten seconds: bounds only a hung test
constexpr int64_t kShort = 50'000'000;

/// A thread that serves the slot until stopped, recording what it received.
struct Server {
  explicit Server(AsymmetricLock<std::string>& lock) : slot(lock), thread([this] { loop(); }) {}
  ~Server() {
    stop = true;
    thread.join();
  }
  void loop() {
    while (!stop) {
      slot.serve([this](const std::string& text) {
        if (text == "fail") throw std::runtime_error("handler failed");
        received = text;
        ++served;
      });
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  AsymmetricLock<std::string>& slot;
  std::atomic<bool> stop{false};
  std::atomic<int> served{0};
  std::string received;
  std::thread thread;
};

TEST(AsymmetricLockTest, APostIsServedByTheOtherThread) {
  AsymmetricLock<std::string> slot(kLong, "subscribe");
  Server server(slot);
  EXPECT_TRUE(slot.postAndWait("/dev1/demods/0/sample"));
  EXPECT_EQ(server.served.load(), 1);
  EXPECT_EQ(server.received, "/dev1/demods/0/sample");
  EXPECT_FALSE(slot.isPending());
}

TEST(AsymmetricLockTest, AHandlerFailureIsRethrownToThePosterAndTheServerGoesOn) {
  AsymmetricLock<std::string> slot(kLong, "subscribe");
  Server server(slot);
  EXPECT_THROW(slot.postAndWait("fail"), std::runtime_error);
  EXPECT_TRUE(slot.postAndWait("next"));
  EXPECT_EQ(server.received, "next");
}

TEST(AsymmetricLockTest, AnUnservedRequestTimesOutStaysPendingAndIsServedLater) {
  AsymmetricLock<std::string> slot(kShort, "execute");
  EXPECT_FALSE(slot.postAndWait("late"));
  EXPECT_TRUE(slot.isPending());
  std::string received;
  slot.serve([&](const std::string& text) { received = text; });
  EXPECT_EQ(received, "late");
  EXPECT_FALSE(slot.isPending());
}

TEST(AsymmetricLockTest, TheAfterWaitActionRunsAfterEveryWaitAndMayThrow) {
  int runs = 0;
  bool fail = false;
  AsymmetricLock<detail::NoType> slot(kShort, "set", [&] {
    ++runs;
    if (fail) throw std::logic_error("pending failure");
  });
  EXPECT_FALSE(slot.postAndWait(detail::NoType{}));
  fail = true;
  EXPECT_THROW(slot.postAndWait(detail::NoType{}), std::logic_error);
  EXPECT_EQ(runs, 2);
}

TEST(AsymmetricLockTest, ServingWithoutARequestDoesNothing) {
  AsymmetricLock<std::string> slot(kShort, "unsubscribe");
  bool ran = false;
  slot.serve([&](const std::string&) { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(AsymmetricLockTest, ManyRequestsFromOnePosterAreAllServed) {
  AsymmetricLock<std::string> slot(kLong, "set");
  Server server(slot);
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(slot.postAndWait(std::to_string(i)));
  EXPECT_EQ(server.served.load(), 200);
  EXPECT_EQ(server.received, "199");
}

}  // namespace
}  // namespace vexal
