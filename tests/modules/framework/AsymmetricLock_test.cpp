// Request slots with a poster and a server thread: what becomes of a request (served, withdrawn before it
// was taken, under way when its poster stopped waiting), whose failure reaches whom, and that no post
// replaces or passes for another.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "modules/framework/AsymmetricLock.h"
#include "support/Eventually.h"
#include "support/ThreadWaits.h"

namespace vexal {
namespace {

using Clock = AsymmetricLock<std::string>::Clock;
using testing::eventually;

/// A deadline that only a hung test reaches.
Clock::time_point far() { return Clock::now() + std::chrono::seconds(30); }
Clock::time_point in(std::chrono::milliseconds wait) { return Clock::now() + wait; }

/// A thread that serves the slot until stopped, recording what it received.
struct Server {
  explicit Server(AsymmetricLock<std::string>& lock) : slot(lock), thread([this] { loop(); }) {}
  ~Server() { join(); }
  void join() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  void loop() {
    while (!stop) {
      slot.serve([this](const std::string& text) {
        if (text == "fail") throw std::runtime_error("handler failed");
        received.push_back(text);
      });
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  AsymmetricLock<std::string>& slot;
  std::atomic<bool> stop{false};
  // Written by the server thread only; read once it has been joined or the poster has been served.
  std::vector<std::string> received;
  std::thread thread;
};

/// Runs `attempt` with a wait that doubles for as long as the request was withdrawn: a server that a busy
/// machine keeps from taking the request in time is no finding. Gives the first other fate.
RequestFate onceTaken(const std::function<RequestFate(std::chrono::milliseconds)>& attempt) {
  RequestFate fate = RequestFate::withdrawn;
  for (std::chrono::milliseconds wait(50); fate == RequestFate::withdrawn && wait < std::chrono::seconds(60); wait *= 2)
    fate = attempt(wait);
  return fate;
}

/// Serves one request on a thread of its own: the handler starts, then holds until `release`, until
/// `holdUntil` has passed or until a limit that only a hung test reaches, and fails with "late failure"
/// when asked to.
struct HeldServe {
  HeldServe(AsymmetricLock<std::string>& slot, bool fail, Clock::time_point holdUntil = Clock::time_point::max())
      : thread([this, &slot, fail, holdUntil] {
          ASSERT_TRUE(eventually([&] { return slot.isPending() || abandon.load(); }));
          unclaimed = slot.serve([&](const std::string& text) {
            received = text;
            started = true;
            ASSERT_TRUE(eventually([&] { return release.load() || Clock::now() >= holdUntil; }));
            if (fail) throw std::runtime_error("late failure");
          });
        }) {}
  ~HeldServe() {
    abandon = true;
    join();
  }
  void join() {
    release = true;
    if (thread.joinable()) thread.join();
  }
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  std::atomic<bool> abandon{false};
  std::string received;
  std::exception_ptr unclaimed;
  std::thread thread;
};

TEST(AsymmetricLockTest, APostIsServedByTheOtherThreadWithItsArgument) {
  AsymmetricLock<std::string> slot("subscribe");
  Server server(slot);
  EXPECT_EQ(slot.postAndWait("/dev1/demods/0/sample", far()), RequestFate::served);
  EXPECT_FALSE(slot.isPending());
  EXPECT_EQ(server.received, std::vector<std::string>{"/dev1/demods/0/sample"});
}

TEST(AsymmetricLockTest, AHandlerFailureIsRethrownToItsPosterAndTheServerGoesOn) {
  AsymmetricLock<std::string> slot("subscribe");
  Server server(slot);
  EXPECT_THROW(slot.postAndWait("fail", far()), std::runtime_error);
  EXPECT_EQ(slot.postAndWait("next", far()), RequestFate::served);
  EXPECT_EQ(server.received, std::vector<std::string>{"next"});
}

// A request that its poster stopped waiting for before the module thread took it is taken back: it never
// runs later, under a later request, or in place of one.
TEST(AsymmetricLockTest, ARequestNotTakenByTheDeadlineIsWithdrawnAndNeverServed) {
  AsymmetricLock<std::string> slot("execute");
  EXPECT_EQ(slot.postAndWait("late", in(std::chrono::milliseconds(20))), RequestFate::withdrawn);
  EXPECT_FALSE(slot.isPending());
  bool ran = false;
  EXPECT_EQ(slot.serve([&](const std::string&) { ran = true; }), nullptr);
  EXPECT_FALSE(ran);
  // The next request is served alone, with its own argument.
  EXPECT_EQ(slot.postAndWait("second", in(std::chrono::milliseconds(20))), RequestFate::withdrawn);
  Server server(slot);
  EXPECT_EQ(slot.postAndWait("third", far()), RequestFate::served);
  EXPECT_EQ(server.received, std::vector<std::string>{"third"});
}

TEST(AsymmetricLockTest, ARequestWhoseDoneConditionHoldsIsServedAndNotServedAgain) {
  AsymmetricLock<detail::NoType> slot("set");
  EXPECT_EQ(slot.postAndWaitUntil(detail::NoType{}, far(), [] { return true; }), RequestFate::served);
  bool ran = false;
  slot.serve([&](const detail::NoType&) { ran = true; });
  EXPECT_FALSE(ran);
}

// The poster waits for the end of its request's handler, not only until the module thread has taken it:
// a handler still running at the deadline leaves its request under way, and its failure then goes to the
// module thread instead of being lost.
TEST(AsymmetricLockTest, ARequestTakenAndStillRunningAtTheDeadlineIsUnderWayAndItsLateFailureGoesToTheServer) {
  AsymmetricLock<std::string> slot("subscribe");
  std::unique_ptr<HeldServe> serve;
  const RequestFate fate = onceTaken([&](std::chrono::milliseconds wait) {
    serve = nullptr;
    serve = std::make_unique<HeldServe>(slot, true);
    return slot.postAndWait("/dev1/demods/0/sample", in(wait));
  });
  EXPECT_EQ(fate, RequestFate::underWay);
  EXPECT_TRUE(serve->started.load());
  serve->join();
  EXPECT_EQ(serve->received, "/dev1/demods/0/sample");
  ASSERT_TRUE(serve->unclaimed);
  EXPECT_THROW(std::rethrow_exception(serve->unclaimed), std::runtime_error);
  // The slot serves the next request as usual.
  Server next(slot);
  EXPECT_EQ(slot.postAndWait("again", far()), RequestFate::served);
}

// A request whose handler waits for nothing outside the module is waited for once taken, to its end, also
// past the poster's deadline.
TEST(AsymmetricLockTest, APosterThatAwaitsTheEndOfItsTakenRequestWaitsPastItsDeadlineForItsFailure) {
  AsymmetricLock<std::string> slot("save");
  std::unique_ptr<HeldServe> serve;
  bool failed = false;
  const RequestFate fate = onceTaken([&](std::chrono::milliseconds wait) {
    serve = nullptr;
    const Clock::time_point deadline = in(wait);
    serve = std::make_unique<HeldServe>(slot, true, deadline + std::chrono::milliseconds(50));
    try {
      return slot.postAndWait("z", deadline, OnceTaken::awaitTheEnd);
    } catch (const std::runtime_error&) {
      failed = true;
      return RequestFate::served;
    }
  });
  EXPECT_EQ(fate, RequestFate::served);
  EXPECT_TRUE(failed);
  serve->join();
  EXPECT_EQ(serve->received, "z");
  EXPECT_FALSE(serve->unclaimed);
}

// The end of an earlier request's handler, and its failure, are not those of a request posted after it:
// that one is served by its own handler or not at all, and the failure goes to the module thread.
TEST(AsymmetricLockTest, TheEndOfAnEarlierRequestNeitherServesNorFailsALaterOne) {
  AsymmetricLock<std::string> slot("unsubscribe");
  std::unique_ptr<HeldServe> serve;
  ASSERT_EQ(onceTaken([&](std::chrono::milliseconds wait) {
              serve = nullptr;
              serve = std::make_unique<HeldServe>(slot, true);
              return slot.postAndWait("first", in(wait));
            }),
            RequestFate::underWay);
  // The earlier handler ends once the later request waits; nobody serves the later one.
  std::thread releaser([&] {
    ASSERT_TRUE(eventually([&] { return slot.isPending(); }));
    serve->release = true;
  });
  EXPECT_EQ(slot.postAndWait("second", in(std::chrono::milliseconds(300))), RequestFate::withdrawn);
  releaser.join();
  serve->join();
  EXPECT_TRUE(serve->unclaimed);
  bool ran = false;
  slot.serve([&](const std::string&) { ran = true; });
  EXPECT_FALSE(ran);
}

// Two posters at once: the second waits until the first's request is taken, so each handler receives its
// own poster's argument, once, and each poster's end is its own request's.
TEST(AsymmetricLockTest, APostNeverReplacesTheArgumentOfARequestNotYetTaken) {
  AsymmetricLock<std::string> slot("subscribe");
  RequestFate firstFate = RequestFate::withdrawn;
  std::thread first([&] { firstFate = slot.postAndWait("first", in(std::chrono::seconds(10))); });
  ASSERT_TRUE(eventually([&] { return slot.isPending(); }));
  RequestFate secondFate = RequestFate::withdrawn;
  std::atomic<pid_t> poster{0};
  std::thread second([&] {
    poster = ::gettid();
    secondFate = slot.postAndWait("second", in(std::chrono::seconds(10)));
  });
  // The second poster waits, for the slot or, were it to replace the first's argument, for its request.
  EXPECT_TRUE(eventually([&] { return poster.load() != 0 && test::waitsOnLock(std::to_string(poster.load())); }));
  std::vector<std::string> received;
  EXPECT_TRUE(eventually([&] {
    slot.serve([&](const std::string& text) { received.push_back(text); });
    return received.size() == 2;
  }));
  first.join();
  second.join();
  EXPECT_EQ(firstFate, RequestFate::served);
  EXPECT_EQ(secondFate, RequestFate::served);
  EXPECT_EQ(received, (std::vector<std::string>{"first", "second"}));
}

// A poster whose wait the done condition ended while its request was under way leaves the request that a
// later poster made meanwhile alone: the module thread serves that one.
TEST(AsymmetricLockTest, APosterThatLeavesItsRequestUnderWayNeverWithdrawsALaterPostersRequest) {
  AsymmetricLock<std::string> slot("set");
  HeldServe serve(slot, false);
  std::atomic<bool> done{false};
  RequestFate firstFate = RequestFate::withdrawn;
  std::thread first([&] { firstFate = slot.postAndWaitUntil("first", far(), [&] { return done.load(); }); });
  ASSERT_TRUE(eventually([&] { return serve.started.load(); }));
  RequestFate secondFate = RequestFate::withdrawn;
  std::thread second([&] { secondFate = slot.postAndWait("second", in(std::chrono::seconds(10))); });
  EXPECT_TRUE(eventually([&] { return slot.isPending(); }));
  done = true;
  slot.wakeWaiters();
  first.join();
  EXPECT_EQ(firstFate, RequestFate::served);
  serve.join();
  std::string received;
  EXPECT_TRUE(eventually([&] {
    slot.serve([&](const std::string& text) { received = text; });
    return received == "second";
  }));
  second.join();
  EXPECT_EQ(secondFate, RequestFate::served);
}

// Once the module thread has ended, nothing serves the slot: a waiting poster's request is withdrawn at once,
// so that a thread started again never serves it.
TEST(AsymmetricLockTest, ARequestNotTakenWhenTheThreadEndsIsWithdrawnAtOnce) {
  AsymmetricLock<std::string> slot("execute");
  std::atomic<bool> ended{false};
  slot.endWaitsWhen([&] { return ended.load(); });
  std::thread ender([&] {
    ASSERT_TRUE(eventually([&] { return slot.isPending(); }));
    ended = true;
    slot.wakeWaiters();
  });
  const Clock::time_point deadline = far();
  EXPECT_EQ(slot.postAndWait("run", deadline), RequestFate::withdrawn);
  // Long before the deadline, which only a hung test reaches.
  EXPECT_LT(Clock::now(), deadline);
  ender.join();
  bool ran = false;
  slot.serve([&](const std::string&) { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(AsymmetricLockTest, ManyRequestsFromOnePosterAreAllServedInOrder) {
  AsymmetricLock<std::string> slot("set");
  std::vector<std::string> posted;
  Server server(slot);
  for (int i = 0; i < 200; ++i) {
    posted.push_back(std::to_string(i));
    ASSERT_EQ(slot.postAndWait(posted.back(), far()), RequestFate::served);
  }
  server.join();
  EXPECT_EQ(server.received, posted);
}

}  // namespace
}  // namespace vexal
