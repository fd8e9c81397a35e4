// Diagnostics that runnables write while they end and fail to join.
#include "support/Eventually.h"
#include "support/LoggingFixture.h"

#include "foundation/threading/ExceptionCarrier.h"
#include "foundation/threading/Runnable.h"
#include "foundation/threading/SharedMaker.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace vexal::threading {
namespace {

using logging::Severity;
using testing::eventually;

/// Raises a flag once every base destructor after it, including the runnable's, has finished.
struct DestructionSignal {
  std::atomic<bool> destroyed{false};
  std::atomic<bool>* signal = &destroyed;
  ~DestructionSignal() { *signal = true; }
};

/// Sleeps in `run` until released; ignores stop requests while held.
class HeldRunnable : public DestructionSignal, public Runnable, public SharedMaker<HeldRunnable> {
 public:
  HeldRunnable(std::string name, exception::ExceptionCarrier& carrier, std::atomic<bool>& release)
      : Runnable(std::move(name), carrier, 30),
        release_(release) {}
  std::atomic<int> runs{0};

 protected:
  void run() override {
    ++runs;
    while (!release_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  std::atomic<bool>& release_;
};

class RunnableLoggingTest : public logging::testing::LoggingFixture {
 protected:
  void SetUp() override {
    LoggingFixture::SetUp();
    ASSERT_TRUE(logging::startLogging("qvUnit", scratch_.string(), false));
    logging::setConsoleLogLevel(Severity::trace);
  }

  exception::ExceptionCarrier carrier_{1024};
};

TEST_F(RunnableLoggingTest, LastOwnerReleasedWhileRunningLogsExitingAtTrace) {
  std::atomic<bool> release{true};
  auto runnable = HeldRunnable::make("orphan", carrier_, release);
  std::atomic<bool> destroyed{false};
  runnable->signal = &destroyed;
  runnable->start();
  ASSERT_TRUE(eventually([&] { return runnable->runs > 0; }));
  runnable.reset();
  // The console is read only after the runner thread finished writing to it.
  ASSERT_TRUE(eventually([&] { return destroyed.load(); }));
  EXPECT_NE(console_->text().find("[trace] orphan exiting."), std::string::npos) << console_->text();
  EXPECT_EQ(console_->text().find("timed out"), std::string::npos) << "the thread never waits for itself";
}

TEST_F(RunnableLoggingTest, DestroyingAParentWithAStuckChildLogsWhichThreadDidNotStopAndGoesOn) {
  std::atomic<bool> parentRelease{true};
  std::atomic<bool> childRelease{false};
  auto parent = HeldRunnable::make("parent", carrier_, parentRelease);
  auto child = HeldRunnable::make("child", carrier_, childRelease);
  std::atomic<bool> destroyed{false};
  parent->signal = &destroyed;
  parent->start();
  parent->addChild(child);
  ASSERT_TRUE(eventually([&] { return child->runs > 0; }));
  parent.reset();  // the parent's own thread drops the last owner and runs the destructor
  ASSERT_TRUE(eventually([&] { return destroyed.load(); }));
  const std::string text = console_->text();
  // The thread left running is named.
  const size_t failed = text.find("[error] parent failed to join its children. Joining loop thread timed out for "
                                  "runner child with thread id ");
  EXPECT_NE(failed, std::string::npos) << text;
  EXPECT_LT(failed, text.find("[trace] parent exiting.")) << text;
  childRelease = true;
  EXPECT_NO_THROW(child->stop());
}

}  // namespace
}  // namespace vexal::threading
