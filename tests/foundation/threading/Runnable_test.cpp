// Runner threads: stop protocol, children, join time-outs and exceptions reaching the carrier.
#include "foundation/Exceptions.h"
#include "foundation/platform/Platform.h"
#include "foundation/threading/ExceptionCarrier.h"
#include "foundation/threading/Runnable.h"
#include "foundation/threading/SharedMaker.h"
#include "support/Eventually.h"
#include "support/ThrownText.h"

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

namespace vexal::threading {
namespace {

// Short enough that a test waiting for a stuck thread stays fast; only stuck runnables get it.
constexpr uint64_t kShortJoinTimeoutMs = 50;
// Long enough for any thread that is not stuck to end on a loaded machine.
constexpr uint64_t kJoinTimeoutMs = 10000;

// Gives lower-case digits without prefix or padding, as the join time-out message prints thread
// ids: 255 becomes "ff".
std::string hex(uint32_t value) {
  std::ostringstream out;
  out << std::hex << value;
  return out.str();
}

using testing::eventually;

/// A runnable whose work is given by the test; it counts the calls of its hooks.
class ProbeRunnable : public Runnable, public SharedMaker<ProbeRunnable> {
 public:
  using Body = std::function<void(ProbeRunnable&)>;

  // Without a body, run only pauses for a millisecond. Only tests with a stuck or held thread pass
  // a join time-out of their own.
  ProbeRunnable(std::string name, exception::ExceptionCarrier& carrier, Body body = {},
                uint64_t joinTimeoutMs = kJoinTimeoutMs)
      : Runnable(std::move(name), carrier, joinTimeoutMs),
        body_(std::move(body)) {}

  // Runs on whichever thread drops the last owner, which lets a test record that thread.
  ~ProbeRunnable() override {
    if (onDestroy) {
      onDestroy();
    }
  }

  using Runnable::awaitOwnThreadEnd;
  using Runnable::endOwnThread;

  // The runner thread writes these counters while the test thread polls them, hence the atomics.
  // They add up over restarts: a second start makes starts 2.
  std::atomic<int> starts{0};
  std::atomic<int> runs{0};
  std::atomic<int> exits{0};
  std::atomic<uint32_t> threadId{0};
  // These hooks are plain functions without a lock, so a test sets them before the thread starts.
  std::function<void()> onDestroy;
  std::function<void(ProbeRunnable&)> atStart;
  std::function<void()> atExit;

 protected:
  void onThreadStart() override {
    // Stored before starts is raised, so a test that has seen starts or runs go up reads the id of
    // the running thread.
    threadId = vexal::platform::currentThreadId();
    ++starts;
    if (atStart) {
      atStart(*this);
    }
  }
  // The runner calls this again and again until it is stopped, so a body does one round of work.
  // The pause keeps an idle probe from using a whole processor.
  void run() override {
    ++runs;
    if (body_) {
      body_(*this);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void onThreadExit() override {
    if (atExit) {
      atExit();
    }
    // Counted after atExit, so a test that sees exits go up knows that the hook has finished.
    ++exits;
  }

 private:
  Body body_;
};

class RunnableTest : public ::testing::Test {
 protected:
  exception::ExceptionCarrier carrier_{1024};
};

TEST_F(RunnableTest, StartRunsTheLoopAndStopEndsItOnce) {
  auto runnable = ProbeRunnable::make("worker", carrier_);
  runnable->start();
  // More than two runs show that the loop repeats.
  ASSERT_TRUE(eventually([&] { return runnable->runs > 2; }));
  EXPECT_FALSE(runnable->isStopped());
  runnable->stop();
  EXPECT_TRUE(runnable->isStopped());
  EXPECT_EQ(runnable->starts, 1);
  EXPECT_EQ(runnable->exits, 1);
  const int runsAfterStop = runnable->runs;
  // 5 ms would be time for several rounds of the 1 ms body, so a loop that was still running would
  // raise the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(runnable->runs, runsAfterStop);

  runnable->start();  // a stopped runnable starts again on a new thread
  ASSERT_TRUE(eventually([&] { return runnable->starts == 2; }));
  runnable->stop();
  EXPECT_EQ(runnable->exits, 2);
}

// The child's join fails after 50 ms, but the parent's stop first ends its own thread and lets go
// of the child, and only then throws. This is why the parent shows one exit and no children
// afterwards.
TEST_F(RunnableTest, ChildIgnoringStopMakesStopThrowTheJoinTimeOut) {
  std::atomic<bool> release{false};
  auto parent = ProbeRunnable::make("parent", carrier_);
  // The body never looks at the stop request, only at release, which it holds by reference. So
  // release must outlive the thread, and the test has to set it before it ends.
  auto stuck = ProbeRunnable::make(
      "stuck", carrier_,
      [&](ProbeRunnable&) {
        while (!release) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      },
      kShortJoinTimeoutMs);
  parent->start();
  parent->addChild(stuck);
  ASSERT_TRUE(eventually([&] { return stuck->runs > 0; }));

  try {
    parent->stop();
    FAIL() << "stop() returned although the child never ended";
  } catch (const JoinTimeoutException& e) {
    // The message names the child that did not end, with that child's thread id, not the parent
    // whose stop was called.
    EXPECT_EQ(std::string(e.what()),
              "Joining loop thread timed out for runner stuck with thread id " + hex(stuck->threadId) + ".");
  }
  EXPECT_EQ(parent->exits, 1) << "the parent's own thread is still stopped";
  std::ostringstream status;
  parent->logData(status);
  EXPECT_NE(status.str().find("\nChildren:       0\n"), std::string::npos) << status.str();

  // The clean-up stop joins a thread that has already ended: the short join limit that the stuck
  // thread needs above must not race a loaded machine's scheduler here.
  release = true;
  ASSERT_TRUE(eventually([&] { return stuck->exits == 1; }));
  EXPECT_NO_THROW(stuck->stop());
}

TEST_F(RunnableTest, AStuckChildCostsOneJoinTimeOutNotOnePerJoin) {
  // The parent joins its child twice: as a child, and once more among the runners of its descendants.
  constexpr uint64_t kTimeoutMs = 2000;
  std::atomic<bool> release{false};
  auto parent = ProbeRunnable::make("parent", carrier_);
  auto stuck = ProbeRunnable::make(
      "stuck", carrier_,
      [&](ProbeRunnable&) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      kTimeoutMs);
  parent->start();
  parent->addChild(stuck);
  ASSERT_TRUE(eventually([&] { return stuck->runs > 0; }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(parent->stop(), JoinTimeoutException);
  // The limit is 2000 x 3 / 2 = 3000 ms: one time-out of 2000 ms fits, while waiting again at the
  // second join would take 4000 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kTimeoutMs * 3 / 2));
  release = true;
  ASSERT_TRUE(eventually([&] { return stuck->exits == 1; }));
  EXPECT_NO_THROW(stuck->stop()) << "a thread that has ended is joined again";
}

TEST_F(RunnableTest, UnnamedRunnerIsDescribedByItsThreadIdOnly) {
  std::atomic<bool> release{false};
  auto stuck = ProbeRunnable::make(
      "", carrier_,
      [&](ProbeRunnable&) {
        while (!release) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      },
      kShortJoinTimeoutMs);
  stuck->start();
  ASSERT_TRUE(eventually([&] { return stuck->runs > 0; }));
  // With an empty name the words "runner" and the name are left out of the message.
  EXPECT_EQ(test::thrownText<JoinTimeoutException>([&] { stuck->stop(); }),
            "Joining loop thread timed out for thread id " + hex(stuck->threadId) + ".");
  // The clean-up stop joins a thread that has already ended: the short join limit that the stuck
  // thread needs above must not race a loaded machine's scheduler here.
  release = true;
  ASSERT_TRUE(eventually([&] { return stuck->exits == 1; }));
  EXPECT_NO_THROW(stuck->stop());
}

TEST_F(RunnableTest, RequestStopDuringAStopReturnsAtOnce) {
  std::atomic<bool> release{false};
  auto parent = ProbeRunnable::make("parent", carrier_, ProbeRunnable::Body(), uint64_t{10000});
  // Keeps the parent's stop waiting for as long as the test needs, and the limit of 10 s keeps
  // that wait from timing out.
  auto held = ProbeRunnable::make(
      "held", carrier_,
      [&](ProbeRunnable&) {
        while (!release) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      },
      uint64_t{10000});
  parent->start();
  parent->addChild(held);
  ASSERT_TRUE(eventually([&] { return held->runs > 0; }));

  std::atomic<bool> stopFinished{false};
  // The stop needs a thread of its own because it blocks until the held child ends, which happens
  // only after this test sets release.
  std::thread stopper([&] {
    EXPECT_NO_THROW(parent->stop());
    stopFinished = true;
  });
  // isStopped tells that a stop was asked for, not that the thread has ended: the held child
  // reports it while still in its body.
  ASSERT_TRUE(eventually([&] { return held->isStopped(); })) << "the stop reached the child";
  parent->requestStop();
  // The child cannot end before release is set, so the stop must still be waiting here. Had
  // requestStop waited too, it would have returned only after that stop was over.
  EXPECT_FALSE(stopFinished) << "requestStop waited for the running stop";
  release = true;
  stopper.join();
  EXPECT_TRUE(stopFinished);
  EXPECT_EQ(held->exits, 1);
}

TEST_F(RunnableTest, StandardExceptionReachesTheCarrierUnchanged) {
  auto runnable = ProbeRunnable::make("thrower", carrier_, [](ProbeRunnable&) { throw std::runtime_error("boom"); });
  runnable->start();
  boost::exception_ptr carried;
  // pop removes the exception, so the condition itself has to keep it in carried.
  ASSERT_TRUE(eventually([&] { return static_cast<bool>(carried = carrier_.pop()); }));
  EXPECT_THROW(
      {
        try {
          boost::rethrow_exception(carried);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "boom");
          // Thrown on so that the surrounding check also sees the type; the handler alone would
          // only check the text.
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(runnable->exits, 0) << "onThreadExit is skipped after an exception";
  runnable->stop();
}

TEST_F(RunnableTest, IoExceptionArrivesAsDeviceExceptionNestingTheOriginal) {
  // Static, so that the lambda can write it without a capture.
  static int throwLine = 0;
  auto runnable = ProbeRunnable::make("io", carrier_, [](ProbeRunnable&) {
    // Must stay directly above the throw: the description is later searched for exactly the next
    // line's number.
    throwLine = __LINE__ + 1;
    VEXAL_THROW(QVIOException("link lost"));
  });
  runnable->start();
  boost::exception_ptr carried;
  ASSERT_TRUE(eventually([&] { return static_cast<bool>(carried = carrier_.pop()); }));
  try {
    boost::rethrow_exception(carried);
    FAIL() << "nothing rethrown";
  } catch (const QVDeviceException& e) {
    EXPECT_STREQ(e.what(), "link lost");
    // The result points into the caught exception, so it is used only inside this handler.
    const boost::exception_ptr* nested = boost::get_error_info<boost::errinfo_nested_exception>(e);
    ASSERT_NE(nested, nullptr);
    // Translation changes only the outer type; the original can still be thrown again from the
    // nested pointer.
    EXPECT_THROW(boost::rethrow_exception(*nested), QVIOException);
    // The description shows where the I/O failure happened, not where it was translated.
    EXPECT_NE(e.describe().find("Exception: link lost\nSource: "), std::string::npos) << e.describe();
    // The search includes this file's name, so renaming the file means changing the text here.
    EXPECT_NE(e.describe().find("Runnable_test.cpp(" + std::to_string(throwLine) + ")"), std::string::npos)
        << e.describe();
  } catch (...) {
    FAIL() << "the I/O exception was not translated";
  }
  std::ostringstream status;
  runnable->logData(status);
  EXPECT_NE(status.str().find("Threw: true"), std::string::npos) << status.str();

  // The stop requested by the failing thread stays pending until a stop completes.
  runnable->start();
  EXPECT_EQ(runnable->starts, 1);
  runnable->stop();
  runnable->start();
  ASSERT_TRUE(eventually([&] { return runnable->starts == 2; }));
  runnable->stop();
}

TEST_F(RunnableTest, ReleasingTheLastOwnerEndsTheLoopAndDestroysOnTheRunnerThread) {
  std::atomic<uint32_t> destroyedOn{0};
  std::atomic<bool> destroyed{false};
  auto runnable = ProbeRunnable::make("orphan", carrier_);
  runnable->onDestroy = [&] {
    destroyedOn = vexal::platform::currentThreadId();
    // Set after the thread id, so that once the test sees destroyed, destroyedOn already holds its
    // final value.
    destroyed = true;
  };
  runnable->start();
  ASSERT_TRUE(eventually([&] { return runnable->runs > 0; }));
  // Read before the reset, which leaves the pointer empty.
  const uint32_t loopThread = runnable->threadId;
  // The test gives up its owner without a stop. The runner thread then leaves the loop and
  // destroys the object itself.
  runnable.reset();
  ASSERT_TRUE(eventually([&] { return destroyed.load(); }));
  EXPECT_EQ(destroyedOn, loopThread);
}

TEST_F(RunnableTest, AddChildOfARunningChildDoesNotStartItAgain) {
  auto parent = ProbeRunnable::make("parent", carrier_);
  auto child = ProbeRunnable::make("child", carrier_);
  child->start();
  ASSERT_TRUE(eventually([&] { return child->starts == 1; }));
  parent->start();
  parent->addChild(child);
  // Added twice, the child is still listed once and started once.
  parent->addChild(child);
  std::ostringstream status;
  parent->logData(status);
  // The line breaks on both sides make the count match exactly: a count of 10 or 11 would not pass
  // for 1.
  EXPECT_NE(status.str().find("\nChildren:       1\n"), std::string::npos);
  parent->stop();
  EXPECT_EQ(child->starts, 1);
  EXPECT_EQ(child->exits, 1) << "stopping the parent stops its child";
}

TEST_F(RunnableTest, RequestStopReachesChildrenAndLaterAddChildIsIgnored) {
  auto parent = ProbeRunnable::make("parent", carrier_);
  auto child = ProbeRunnable::make("child", carrier_);
  parent->start();
  parent->addChild(child);
  ASSERT_TRUE(eventually([&] { return child->runs > 0; }));
  parent->requestStop();
  // requestStop returns without waiting for the threads, so both exits have to be polled.
  ASSERT_TRUE(eventually([&] { return child->exits == 1 && parent->exits == 1; }));
  EXPECT_TRUE(parent->isStopped());

  auto late = ProbeRunnable::make("late", carrier_);
  parent->addChild(late);
  // The parent is already stopped, so the late child is not started either.
  EXPECT_EQ(late->starts, 0);
  parent->stop();
  child->stop();
}

TEST_F(RunnableTest, AThreadThatEndsItselfLeavesItsChildrenRunningAndStartsAgain) {
  std::atomic<bool> endNow{false};
  auto parent = ProbeRunnable::make("parent", carrier_, [&](ProbeRunnable& self) {
    // The exchange clears the flag as it reads it, so the thread ends itself once; left set, it
    // would end the restarted thread as well.
    if (endNow.exchange(false)) self.endOwnThread();
  });
  auto child = ProbeRunnable::make("child", carrier_);
  parent->start();
  parent->addChild(child);
  endNow.store(true);
  ASSERT_TRUE(eventually([&] { return parent->isStopped(); }));
  // isStopped is already true while the thread is still on its way out, so its exit can be counted
  // only after this wait.
  parent->awaitOwnThreadEnd();
  EXPECT_EQ(parent->exits, 1);
  const int childRuns = child->runs;
  // A count that still grows after the parent's thread has ended proves that the child was not
  // stopped with it.
  EXPECT_TRUE(eventually([&] { return child->runs > childRuns; })) << "the child runs on";

  // Since the parent ended only its own thread, it can start again without a stop in between.
  parent->start();
  EXPECT_FALSE(parent->isStopped());
  ASSERT_TRUE(eventually([&] { return parent->starts == 2; }));
  EXPECT_EQ(child->starts, 1) << "the running child is not started again";
  parent->stop();
  EXPECT_EQ(parent->exits, 2);
  EXPECT_EQ(child->exits, 1);
}

TEST_F(RunnableTest, DescendantsThatLeftTheTreeAreStillJoinedByTheRoot) {
  auto root = ProbeRunnable::make("root", carrier_);
  auto middle = ProbeRunnable::make("middle", carrier_);
  // The leaf asks to stop in its first round, which takes it out of the middle's children while
  // its thread still runs.
  auto leaf = ProbeRunnable::make("leaf", carrier_, [](ProbeRunnable& self) { self.requestStop(); });
  // Holds the leaf's thread for 30 ms after it left the tree. If the root did not wait for
  // departed descendants, its stop could return before this exit was counted.
  leaf->atExit = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
  root->start();
  root->addChild(middle);
  middle->addChild(leaf);
  ASSERT_TRUE(eventually([&] {
    std::ostringstream status;
    middle->logData(status);
    return status.str().find("\nChildren:       0\n") != std::string::npos;
  })) << "the leaf left the tree when it asked to stop";
  root->stop();
  EXPECT_EQ(leaf->exits, 1) << "the root's stop waited for the thread of the departed leaf";
  EXPECT_EQ(middle->exits, 1);
}

TEST_F(RunnableTest, ThreadPriorityFailuresNeverStopTheThread) {
  auto runnable = ProbeRunnable::make("critical", carrier_);
  // The hook runs on the runner thread, the only place where the calls can take effect. Linux may
  // refuse a high priority to an ordinary user, so the test checks only that the loop goes on.
  runnable->atStart = [](ProbeRunnable& self) {
    self.setPriorityOfCurrentThread(Runnable::Priority::TimeCritical);
    self.setPriorityOfCurrentThread(Runnable::Priority::Lowest);
  };
  runnable->setPriorityOfCurrentThread(Runnable::Priority::Lowest);  // before start: no effect
  runnable->start();
  ASSERT_TRUE(eventually([&] { return runnable->runs > 2; }));
  runnable->stop();
  // An empty pointer shows that no failure reached the carrier.
  EXPECT_EQ(carrier_.pop(), boost::exception_ptr());
}

TEST_F(RunnableTest, LogDataOfANeverStartedRunnable) {
  auto runnable = ProbeRunnable::make("idle", carrier_);
  std::ostringstream status;
  // With this flag off, "false" in the output means that logData turned boolalpha on itself, and
  // the later check shows that it put the flag back.
  status << std::noboolalpha;
  runnable->logData(status);
  EXPECT_EQ(status.str(), "-- Runnable Log Data Start --------------------------"
                          "\nRunnable:       idle"
                          "\nChildren:       0"
                          "\nStatus:  Threw: false"
                          "\n       Stopped: false"
                          "\n       Running: false"
                          "\n-- Runnable Log Data End   --------------------------");
  EXPECT_FALSE(status.flags() & std::ios_base::boolalpha) << "stream flags are restored";
  EXPECT_EQ(runnable->displayName(), "idle");
  // The display name falls back to "Runnable", whereas the join time-out message of an unnamed
  // runner gives no name at all.
  EXPECT_EQ(ProbeRunnable::make("", carrier_)->displayName(), "Runnable");
}

/// Adds a child while it is still being constructed, which the framework refuses.
class EagerParent : public Runnable, public SharedMaker<EagerParent> {
 public:
  EagerParent(exception::ExceptionCarrier& carrier, std::shared_ptr<Runnable> child)
      : Runnable("eager", carrier, kJoinTimeoutMs) {
    // No shared pointer owns the object during its constructor, so a child cannot be tied to it
    // yet. The refusal leaves the constructor as an exception, and no EagerParent comes into
    // being.
    addChild(child);
  }

 protected:
  void run() override {}
};

TEST_F(RunnableTest, MisuseIsReportedNotIgnored) {
  ProbeRunnable unshared("unshared", carrier_);
  // An object on the stack has no shared owner, which a runnable needs before its thread can
  // start.
  EXPECT_THROW(unshared.start(), std::bad_weak_ptr);
  EXPECT_EQ(test::thrownText<QVException>([&] { EagerParent::make(carrier_, ProbeRunnable::make("child", carrier_)); }),
            "Attempt to add a child Runnable from parent's ctor");
}

/// Records that the hook ran when the object was already shared.
class HookProbe : public SharedMaker<HookProbe>, public std::enable_shared_from_this<HookProbe> {
 public:
  bool sharedInHook = false;

 protected:
  // weak_from_this is empty throughout construction and is filled once a shared pointer takes the
  // object, so the flag tells on which side of that moment the hook ran.
  void afterMakeShared() override { sharedInHook = !weak_from_this().expired(); }
};

TEST(SharedMakerTest, HookRunsOnceTheObjectIsShared) { EXPECT_TRUE(HookProbe::make()->sharedInHook); }

}  // namespace
}  // namespace vexal::threading
