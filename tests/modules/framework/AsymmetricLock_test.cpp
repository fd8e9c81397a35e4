// Request slots with a poster and a server thread: served, timed out and served later, failures
// handed back, and the after-wait action.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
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

// A handler that waits (on a stalled connection) must not hold its poster past the slot's time-out; the
// failure it meets after its poster left is handed to the serving thread instead of being lost.
TEST(AsymmetricLockTest, AHandlerThatWaitsReleasesItsPosterAtTheTimeOutAndHandsItsLateFailureBack) {
  AsymmetricLock<std::string> slot(kShort, "execute");
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  std::exception_ptr unclaimed;
  std::thread server([&] {
    ASSERT_TRUE(eventually([&] { return slot.isPending(); }));
    unclaimed = slot.serve([&](const std::string&) {
      started = true;
      // Bounded only against a hung test.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!release && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      throw std::runtime_error("reply timed out");
    });
  });
  std::atomic<bool> returned{false};
  bool served = true;
  std::thread poster([&] {
    served = slot.postAndWait("run");
    returned = true;
  });
  EXPECT_TRUE(eventually([&] { return started.load(); }));
  EXPECT_TRUE(eventually([&] { return returned.load(); }));
  release = true;
  poster.join();
  server.join();
  EXPECT_FALSE(served);
  ASSERT_TRUE(unclaimed);
  EXPECT_THROW(std::rethrow_exception(unclaimed), std::runtime_error);
  // The slot serves the next request as usual.
  Server next(slot);
  EXPECT_TRUE(slot.postAndWait("again"));
}

}  // namespace
}  // namespace vexal
