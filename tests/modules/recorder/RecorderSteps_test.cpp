// The recorder's step run by hand on a module whose thread never starts, against the simulated data
// server with its clock stepped by the test: the test decides which data has arrived at each window
// pass, so the order of intake and passes is the same in every run. Demodulator 0 streams a tone of
// 10 Hz at 10 kSa/s, so x rises through 0 every 100 ms, 75 ms into each period.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/threading/ExceptionCarrier.h"
#include "modules/recorder/RecorderModule.h"
#include "nodes/NodePath.h"
#include "nodes/qvData.h"
#include "nodes/records/SampleRecords.h"
#include "support/SimServerFixture.h"

namespace vexal::detail {

namespace {
constexpr const char* kDemod = "/dev1234/demods/0/sample";
constexpr uint64_t kClockStart = 600'000'000'000;
constexpr uint64_t kSampleTicks = 6000;
constexpr uint64_t kPeriodTicks = 6'000'000;
}  // namespace

/// Runs the parts of the recorder's step on the test's thread.
struct RecorderStepDriver {
  static std::shared_ptr<RecorderModuleImpl> make(exception::ExceptionCarrier& carrier, uint16_t port,
                                                  const std::string& directory) {
    return RecorderModuleImpl::make(ModuleContext{.carrier = carrier,
                                                  .host = "127.0.0.1",
                                                  .port = port,
                                                  .apiLevel = QV_API_VERSION_6,
                                                  .directory = directory,
                                                  .saveBase = directory},
                                    0.3, 1);
  }

  /// An edge trigger on x rising through 0, recording `count` frames; then the measurement starts.
  static void start(RecorderModuleImpl& module, int64_t count) {
    module.device_ = "dev1234";
    module.onChangeDevice();
    module.settings_.triggernode = std::string(kDemod) + ".x";
    module.settings_.type = 1;
    module.settings_.edge = 1;
    module.settings_.level = 0.0;
    module.settings_.holdoffTime = 0.05;
    module.settings_.count = count;
    module.transferSettings();
    module.session().subscribe(NodePath(kDemod));
    module.resetState();
    module.setFinished(false);
  }

  /// Steps without a window pass until the demodulator's live data reaches `lastTimestamp`.
  static void takeUntil(RecorderModuleImpl& module, uint64_t lastTimestamp) {
    for (int attempt = 0; attempt < 100 && liveEnd(module) < lastTimestamp; ++attempt) {
      module.windowEnd_ = std::numeric_limits<int64_t>::max();
      module.step();
    }
    ASSERT_GE(liveEnd(module), lastTimestamp);
  }

  /// The window pass that the step runs once the window has ended.
  static void pass(RecorderModuleImpl& module) { module.windowPass(); }

  static uint64_t liveEnd(const RecorderModuleImpl& module) {
    const auto found = module.liveNodes_.find(kDemod);
    return found == module.liveNodes_.end() ? 0 : found->second->lastChunkTimestamp();
  }
  static const qvData<CoreDemodSample>* frames(const RecorderModuleImpl& module) {
    const auto found = module.resultNodes_.find(kDemod);
    return found == module.resultNodes_.end() ? nullptr
                                              : dynamic_cast<const qvData<CoreDemodSample>*>(found->second.get());
  }
  static std::mutex& parameterMutex(RecorderModuleImpl& module) { return module.parameterMutex(); }
};

namespace {

class RecorderStepsTest : public test::SimServerFixture {
 protected:
  void SetUp() override {
    std::string directory = "/tmp/vexal_recorder_steps_XXXXXX";
    ASSERT_NE(::mkdtemp(directory.data()), nullptr);
    directory_ = directory;
    start({"--knob", "stream_interval_ms=0", "--clock-start", std::to_string(kClockStart), "--knob", "tone=10.0,1.0",
           "--knob", "max_samples_per_message=100000"});
    control({{"cmd", "set"}, {"path", "/dev1234/demods/0/rate"}, {"value", 10000.0}});
    module_ = RecorderStepDriver::make(carrier_, port_, directory_);
  }
  void TearDown() override {
    module_.reset();
    SimServerFixture::TearDown();
    std::filesystem::remove_all(directory_);
  }

  /// Moves the server's clock by `steps` of 10 ms; the module then takes the data up to the new time.
  void advanceAndTake(int steps) {
    control({{"cmd", "advance"}, {"steps", steps}});
    clock_ += static_cast<uint64_t>(steps) * 600'000;
    RecorderStepDriver::takeUntil(*module_, clock_);
  }

  exception::ExceptionCarrier carrier_{16};
  std::string directory_;
  std::shared_ptr<RecorderModuleImpl> module_;
  uint64_t clock_ = kClockStart;
};

// The first event brings 100 ms of data with the first trigger in it, and a window ends right after
// it; the rest of the burst comes before the next pass. Every frame holds the data around its trigger.
TEST_F(RecorderStepsTest, FramesOfABurstKeepTheirDataWhateverPassFollowsTheFirstEvent) {
  RecorderStepDriver::start(*module_, 3);
  advanceAndTake(10);
  RecorderStepDriver::pass(*module_);
  advanceAndTake(50);
  RecorderStepDriver::pass(*module_);
  RecorderStepDriver::pass(*module_);
  ASSERT_TRUE(module_->finished());
  EXPECT_EQ(module_->progress(), 1.0);
  const auto* node = RecorderStepDriver::frames(*module_);
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->chunks().size(), 3u);
  for (const auto& chunk : node->chunks()) {
    const uint64_t trigger = chunk->trigger();
    SCOPED_TRACE(trigger);
    EXPECT_NEAR(static_cast<double>(trigger % kPeriodTicks), 0.75 * kPeriodTicks, kSampleTicks);
    // From 1 ms before the trigger for 10 ms, with one sample beyond each end.
    ASSERT_GE(chunk->samples.size(), 101u);
    EXPECT_LE(chunk->samples.size(), 103u);
    EXPECT_LE(chunk->samples.front().timestamp, trigger - 60'000);
    EXPECT_GE(chunk->samples.back().timestamp, trigger + 540'000);
    for (std::size_t k = 1; k < chunk->samples.size(); ++k)
      EXPECT_EQ(chunk->samples[k].timestamp - chunk->samples[k - 1].timestamp, kSampleTicks);
  }
}

/// Whether the thread waits in the kernel for a lock (the futex system call).
bool waitsForLock(pid_t thread) {
  std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
  long number = -1;
  file >> number;
  return file && number == SYS_futex;
}

// A pass that cuts the frame of a trigger found in the window before, with no trigger since: its flag
// falls to 0 as its progress rises. While a reader holds the parameters, the pass must not have made its
// progress visible ahead of its flag.
TEST_F(RecorderStepsTest, APassPublishesItsTriggeredFlagNoLaterThanItsProgress) {
  RecorderStepDriver::start(*module_, 10);
  advanceAndTake(10);  // the trigger at 75 ms: the flag rises
  EXPECT_EQ(module_->getInt("trigger/triggered"), 1);
  RecorderStepDriver::pass(*module_);  // the trigger's frame does not lie in the data before this window
  ASSERT_EQ(module_->progress(), 0.0);

  std::atomic<pid_t> passThread{0};
  std::atomic<bool> passDone{false};
  bool blocked = false;
  double progressWhileHeld = -1.0;
  {
    std::unique_lock<std::mutex> reader(RecorderStepDriver::parameterMutex(*module_));
    std::thread pass([&] {
      passThread = static_cast<pid_t>(::syscall(SYS_gettid));
      RecorderStepDriver::pass(*module_);
      passDone = true;
    });
    // The pass needs the parameters for its flag: it waits for the reader there.
    while (!passDone && !blocked) blocked = passThread != 0 && waitsForLock(passThread);
    progressWhileHeld = module_->progress();
    reader.unlock();
    pass.join();
  }
  ASSERT_TRUE(blocked) << "the pass did not wait for the parameters";
  EXPECT_EQ(progressWhileHeld, 0.0) << "the progress of the pass was visible before its flag";
  EXPECT_DOUBLE_EQ(module_->progress(), 0.1);
  EXPECT_EQ(module_->getInt("trigger/triggered"), 0);
}

}  // namespace
}  // namespace vexal::detail
