// End to end: sweeps prepared and run against the simulated data server, whose samples follow the
// swept setting by a known function, so that every point's mean is known.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/utilities/DemodulatorFilter.h"
#include "modules/framework/ModuleParameterRegistry.h"
#include "modules/sweeper/Sweep.h"
#include "modules/sweeper/SweeperSettingsChecks.h"
#include "nodes/NodePath.h"
#include "nodes/qvData.h"
#include "session/ClientSession.h"
#include "support/LogCapture.h"
#include "support/SimServerFixture.h"

namespace vexal {
namespace {

constexpr double kXGain = 1e-6;  // the simulated devices' linear response
constexpr double kYGain = -5e-7;

/// The module side of a sweep: subscriptions straight through the session, results recorded.
class RecordingHost : public SweepHost {
 public:
  // Keeps a reference, so the session must outlive the host; the fixture declares session_ before
  // host_ for that reason.
  explicit RecordingHost(ClientSession& session) : session_(session) {}
  void subscribeNode(const std::string& path) override {
    subscribed.push_back(path);
    session_.subscribe(NodePath(path));
  }
  void unsubscribeNode(const std::string& path) override { session_.unsubscribe(NodePath(path)); }
  void setSettlingTc(double value) override { settlingTc = value; }
  void setRemainingTime(double seconds) override { remaining.push_back(seconds); }
  void finishSweep() override { finished = true; }
  // The argument is ignored: a counter makes the names differ, "sweep 0", then "sweep 1".
  std::string nextHistoryName(std::uint64_t) override { return "sweep " + std::to_string(names++); }

  // Paths in the order the sweep asked for them. Unsubscribing does not take a path out, so this
  // is a history and not the current set.
  std::vector<std::string> subscribed;
  std::vector<double> remaining;
  // NaN until the sweep reports a value. NaN equals nothing, so a comparison also fails when the
  // report never came.
  double settlingTc = std::nan("");
  bool finished = false;
  int names = 0;

 private:
  ClientSession& session_;
};

// Fixture that plays the module's part around a Sweep. A test calls startServer(), then
// configure() and further changes to settings_, then makeSweep(), which reads the settings, then
// subscribe() for the data it wants, then prepare(), and finally runToEnd() or runUntil(). Nothing
// runs in the background on the sweep's side: it advances only while the test calls step().
// Results are read with result() and compared with the simulated response by expectMeans().
class SweepOverSimServer : public test::SimServerFixture {
 protected:
  // Left empty on purpose: each test starts its own server through startServer(), with the devices
  // and knobs it needs.
  void SetUp() override {}

  void startServer(const std::vector<std::string>& devices, std::vector<std::string> extra = {}) {
    std::string list;
    for (const std::string& d : devices) list += (list.empty() ? "" : ",") + d;
    std::vector<std::string> arguments = {"--devices", list, "--knob", "response=linear"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    start(arguments);
    // The session needs the port of a running server, and the host needs the session, so the order
    // here is server, session, connection, host.
    session_ = std::make_unique<ClientSession>("127.0.0.1", port_, QV_API_VERSION_6);
    session_->connect();
    host_ = std::make_unique<RecordingHost>(*session_);
  }

  /// A sweep of `count` points from start to stop on the devices of the list.
  void configure(const std::string& device, double start, double stop, std::uint64_t count) {
    settings_.device = device;
    settings_.start = start;
    settings_.stop = stop;
    settings_.sampleCount = count;
  }

  void makeSweep() {
    // Emptied first, because addDevices() appends to the list it is given.
    devices_.clear();
    addDevices(devices_, parseDeviceList(settings_.device));
    limits_ = readDeviceLimits(*session_, devices_);
    facts_ = analyseGridNode(settings_.gridNode, settings_.gridNode);
    sweep_ = std::make_unique<Sweep>(*session_, settings_, devices_, limits_, facts_, *host_);
  }

  /// Runs a fast sweep of dev1 whose writes of oscs/0/freq meet the request fault `fault` (its action and
  /// parameters); the text of the failure that ends it (empty when none does within 30 s).
  std::string failureWhenGridWritesMeet(boost::json::object fault) {
    startServer({"dev1"});
    configure("dev1", 1000, 8000, 8);
    makeSweep();
    subscribe("/dev1/demods/0/sample", 0);
    sweep_->prepare();
    EXPECT_TRUE(sweep_->fastMode());
    // The fault is set after prepare(), so the preparation's own writes go through and the first
    // write to meet it is one made by step(). The answer to it arrives later, which is why step()
    // is called in a loop.
    fault["cmd"] = "fault";
    fault["on"] = "request";
    fault["type"] = 8;  // setDouble
    fault["path"] = "/dev1/oscs/0/freq";
    fault["count"] = -1;
    control(fault);
    std::string failure;
    // The limit has to stay above the 15 s after which the sweep gives up on an unanswered write,
    // or that failure would never be seen here.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    try {
      while (std::chrono::steady_clock::now() < end) sweep_->step();
    } catch (const QVException& e) {
      failure = e.what();
    }
    // Samples taken at the old value must not be counted as the first point's result.
    EXPECT_EQ(sweep_->pointsCompleted(), 0u);
    return failure;
  }

  // `device` is the position in the device list, 1 for dev2 in "dev1,dev2". The sweep hears of the
  // path before the session subscribes it, so it already knows the path when the first data
  // arrives.
  void subscribe(const std::string& path, std::size_t device) {
    sweep_->subscribed(path, device);
    session_->subscribe(NodePath(path));
  }

  /// Runs the prepared sweep until it is finished (or fails after 30 s).
  void runToEnd() {
    runUntil([&] { return host_->finished; });
  }

  // Steps the sweep until done() holds. The condition is evaluated before each step and once more
  // at the end, so it must have no side effects and must stay true once it is.
  template <typename Done>
  void runUntil(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < end) sweep_->step();
    // A failed ASSERT leaves this helper but not the test that called it. The test goes on to its
    // result checks, so the first message is the one to read, and it names the state the sweep
    // stuck in.
    ASSERT_TRUE(done()) << "sweep stuck at " << sweep_->pointsCompleted() << " points, state "
                        << static_cast<int>(sweep_->state());
  }

  void setNode(const std::string& path, const boost::json::value& value) {
    control({{"cmd", "set"}, {"path", path}, {"value", value}});
  }

  const qvData<CoreSweeperWave>& result(const std::string& path) {
    const auto found = sweep_->results().find(path);
    // Throwing ends the test with the path in the message, where going on would dereference the
    // end iterator. The cast below throws as well if the node holds another kind of data.
    if (found == sweep_->results().end()) throw std::runtime_error("no result for " + path);
    return dynamic_cast<const qvData<CoreSweeperWave>&>(*found->second);
  }

  /// Every point of the wave has the mean the simulated response gives for `drive(grid value)`.
  static void expectMeans(const CoreSweeperWave& wave, const std::vector<double>& drive, std::uint64_t minCount,
                          const std::vector<bool>& skipped = {}) {
    auto& w = const_cast<CoreSweeperWave&>(wave);
    // Stops here on a different length, as the loop indexes the columns by the positions of
    // `drive`.
    ASSERT_EQ(w.getDoubleSignal("x").size(), drive.size());
    for (std::size_t p = 0; p < drive.size(); ++p) {
      // `skipped` runs parallel to `drive`, and an empty one means that no point was skipped. A
      // skipped point keeps its place in the wave with NaN as its mean, so later points do not
      // move up.
      if (!skipped.empty() && skipped[p]) {
        EXPECT_TRUE(std::isnan(w.getDoubleSignal("x")[p])) << p;
        continue;
      }
      // For a drive of 1000 the expected means are x = 1e-3 and y = -5e-4.
      EXPECT_DOUBLE_EQ(w.getDoubleSignal("x")[p], kXGain * drive[p]) << p;
      EXPECT_DOUBLE_EQ(w.getDoubleSignal("y")[p], kYGain * drive[p]) << p;
      EXPECT_GE(w.getIntegerSignal("count")[p], minCount) << p;
      // The simulated signal is constant at a fixed setting, so the deviation must be exactly 0; a
      // single sample left over from the previous setting would raise it. One sample alone has no
      // deviation, which is reported as NaN.
      if (w.getIntegerSignal("count")[p] >= 2) {
        EXPECT_EQ(w.getDoubleSignal("xstddev")[p], 0.0) << p;
      } else {
        EXPECT_TRUE(std::isnan(w.getDoubleSignal("xstddev")[p])) << p;
      }
      EXPECT_GT(w.getIntegerSignal("nexttimestamp")[p], w.getIntegerSignal("settimestamp")[p]) << p;
    }
  }

  // Members are destroyed in reverse order, so sweep_, declared last, goes before the session,
  // host, settings and limits it was built on. Keep it last.
  std::unique_ptr<ClientSession> session_;
  std::unique_ptr<RecordingHost> host_;
  SweeperSettings settings_;
  std::vector<SweeperDevice> devices_;
  DeviceLimits limits_;
  GridNodeFacts facts_;
  std::unique_ptr<Sweep> sweep_;
};

TEST_F(SweepOverSimServer, FastFrequencySweepOfEightPoints) {
  startServer({"dev1"}, {"--knob", "settle_delay=0.003"});
  configure("dev1", 1000, 8000, 8);
  settings_.averagingSample = 5;
  makeSweep();
  subscribe("/dev1/demods/0/sample", 0);
  sweep_->prepare();
  EXPECT_TRUE(sweep_->fastMode());
  runToEnd();
  EXPECT_EQ(sweep_->progress(), 1.0);
  const auto& node = result("/dev1/demods/0/sample");
  ASSERT_EQ(node.chunkCount(), 1u);
  const auto& chunk = *node.chunks().back();
  EXPECT_TRUE(chunk.header->isFinished());
  ASSERT_EQ(chunk.samples.size(), 1u);
  const std::vector<double> grid{1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000};
  expectMeans(chunk.samples.front(), grid, 5);
  auto& wave = const_cast<CoreSweeperWave&>(chunk.samples.front());
  for (std::size_t p = 0; p < grid.size(); ++p) {
    // The swept node is the oscillator's frequency itself, so the frequency read back with the
    // samples and the grid value must agree point by point.
    EXPECT_DOUBLE_EQ(wave.getDoubleSignal("frequency")[p], grid[p]);
    EXPECT_DOUBLE_EQ(wave.getDoubleSignal("grid")[p], grid[p]);
  }
  ASSERT_FALSE(host_->remaining.empty());
  for (double r : host_->remaining) EXPECT_GE(r, 0.0);
  // Asked for by the sweep itself, not by the test: it watches the filter order so that a change
  // during the sweep can be noticed, as FilterOrderChangeDuringTheSweepPreparesItAnew shows.
  EXPECT_EQ(host_->subscribed, std::vector<std::string>{"/dev1/demods/0/order"});
}

// The grid value of a fast sweep goes out without waiting for the server. A server that refuses it, or
// never answers it, leaves the samples at the old value: the sweep fails saying so instead of waiting for
// ever, with the server's words, or after a reply's time-out.
TEST_F(SweepOverSimServer, GridWriteThatTheServerRefusesEndsTheSweepWithItsWords) {
  // The status is given in hexadecimal but reported in decimal: 0x8000 is 32768.
  EXPECT_EQ(failureWhenGridWritesMeet({{"action", "error"}, {"status", 0x8000}, {"text", "Node is locked."}}),
            "The data server refused the sweep's write of 1000 to /dev1/oscs/0/freq: QVAPIServerException with "
            "status code: 32768. Error (general). The data server says: Node is locked.");
}

TEST_F(SweepOverSimServer, GridWriteThatTheServerNeverAnswersEndsTheSweepAfterAReplysTimeOut) {
  EXPECT_EQ(failureWhenGridWritesMeet({{"action", "drop"}}),
            "The data server did not answer the sweep's write of 1000 to /dev1/oscs/0/freq within 15 s.");
}

// A server that accepts every write of the grid node, acknowledging the value written, while the device
// keeps its own: the written value never comes, and the sweep ends saying so after writing it once more.
TEST_F(SweepOverSimServer, GridWriteThatTheServerAcceptsButNeverAppliesEndsTheSweep) {
  const std::string failure = failureWhenGridWritesMeet({{"action", "unapplied"}});
  // rfind with position 0 matches at the start only, so this is a prefix test. The value the node
  // still holds follows the prefix and is left out of the comparison.
  EXPECT_EQ(failure.rfind("The device did not take the sweep's write of 1000 to /dev1/oscs/0/freq: the data server "
                          "accepted it, but the node still holds ",
                          0),
            0u)
      << failure;
}

TEST_F(SweepOverSimServer, FastSweepOnTwoDevicesWaitsForBoth) {
  startServer({"dev1", "dev2"}, {"--knob", "settle_delay=0.003"});
  configure("dev1,dev2", 1000, 8000, 8);
  settings_.averagingSample = 5;
  makeSweep();
  subscribe("/dev1/demods/0/sample", 0);
  // The second device delivers through another demodulator, so the sweep has to resolve each path
  // on its own device. The index 1 stands for dev2.
  subscribe("/dev2/demods/1/sample", 1);
  sweep_->prepare();
  EXPECT_TRUE(sweep_->fastMode());
  runToEnd();
  const std::vector<double> grid{1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000};
  for (const char* path : {"/dev1/demods/0/sample", "/dev2/demods/1/sample"}) {
    const auto& chunk = *result(path).chunks().back();
    expectMeans(chunk.samples.front(), grid, 5);
    auto& wave = const_cast<CoreSweeperWave&>(chunk.samples.front());
    // Both devices' points were issued at the later of their two echoes.
    const auto& other = const_cast<CoreSweeperWave&>(
        result(std::string(path) == "/dev1/demods/0/sample" ? "/dev2/demods/1/sample" : "/dev1/demods/0/sample")
            .chunks()
            .back()
            ->samples.front());
    EXPECT_EQ(wave.getIntegerSignal("settimestamp"),
              const_cast<CoreSweeperWave&>(other).getIntegerSignal("settimestamp"));
  }
}

TEST_F(SweepOverSimServer, SynchronousSweepOfAnotherSetting) {
  // The simulated signal now follows the output offset, so the expected means are the gains times
  // the offsets: 0.1 gives x = 1e-7.
  startServer({"dev1"}, {"--knob", "drive_node=sigouts/0/offset"});
  configure("dev1", 0.1, 0.5, 5);
  settings_.gridNode = "sigouts/0/offset";
  settings_.averagingSample = 4;
  settings_.settlingTime = 0.05;  // covers the samples that were on their way when the value was set
  makeSweep();
  subscribe("/dev1/demods/0/sample", 0);
  sweep_->prepare();
  // Sweeping something other than an oscillator frequency rules out the fast mode, and each value
  // is set synchronously.
  EXPECT_FALSE(sweep_->fastMode());
  runToEnd();
  expectMeans(result("/dev1/demods/0/sample").chunks().back()->samples.front(), {0.1, 0.2, 0.3, 0.4, 0.5}, 4);
}

TEST_F(SweepOverSimServer, AwgTriggerSweepSkipsThePointsAnIndexJumpLeavesOut) {
  startServer({"dev1"}, {"--knob", "drive_node=raw/awgs/0/sweeps/0/value", "--knob", "awg_trigger=2"});
  control({{"cmd", "knob"}, {"name", "awg_index_jump"}, {"value", boost::json::array{3, 3}}});
  configure("dev1", 0, 9, 10);
  settings_.gridNode = "awgs/0/sweep/awgtrigs/2";
  settings_.awgControl = true;
  settings_.averagingSample = 5;
  makeSweep();
  EXPECT_TRUE(facts_.awgTriggerSweep);
  // The trigger number 2 at the end of the node path yields a mask with bit 12 alone set: 1 << 12
  // = 4096.
  EXPECT_EQ(facts_.awgTriggerMask, 4096u);
  subscribe("/dev1/demods/0/sample", 0);
  sweep_->prepare();
  runToEnd();
  // The jump comes after index 3 and passes over three points, so 4, 5 and 6 are never measured
  // and the sweep continues at 7.
  const std::vector<bool> skipped{false, false, false, false, true, true, true, false, false, false};
  expectMeans(result("/dev1/demods/0/sample").chunks().back()->samples.front(), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 5,
              skipped);
}

TEST_F(SweepOverSimServer, LoopCountThreeGivesThreeFinishedChunks) {
  startServer({"dev1"});
  configure("dev1", 1000, 4000, 4);
  settings_.loopCount = 3;
  makeSweep();
  subscribe("/dev1/demods/0/sample", 0);
  sweep_->prepare();
  runToEnd();
  // The index has moved past the last loop, 0 to 2, and each loop has left a chunk of its own.
  EXPECT_EQ(sweep_->loopIndex(), 3u);
  const auto& node = result("/dev1/demods/0/sample");
  ASSERT_EQ(node.chunkCount(), 3u);
  for (const auto& chunk : node.chunks()) {
    EXPECT_TRUE(chunk->header->isFinished());
    expectMeans(chunk->samples.front(), {1000, 2000, 3000, 4000}, 1);
  }
}

TEST_F(SweepOverSimServer, BinaryScanFillsEveryGridPosition) {
  startServer({"dev1"});
  configure("dev1", 1000, 8000, 8);
  // 1 selects the binary scan. The first point measured is index 7, which is 8000 Hz, yet its
  // result belongs in the last place of the wave.
  settings_.scan = 1;
  makeSweep();
  subscribe("/dev1/demods/0/sample", 0);
  sweep_->prepare();
  EXPECT_EQ(sweep_->scanOrder(), (std::vector<std::uint64_t>{7, 3, 1, 5, 0, 2, 4, 6}));
  runToEnd();
  auto& wave = const_cast<CoreSweeperWave&>(result("/dev1/demods/0/sample").chunks().back()->samples.front());
  expectMeans(wave, {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000}, 1);
  // Measured in scan order: the settled time stamps rise along it.
  const auto& settled = wave.getIntegerSignal("nexttimestamp");
  for (std::size_t k = 1; k < 8; ++k) EXPECT_GT(settled[sweep_->scanOrder()[k]], settled[sweep_->scanOrder()[k - 1]]);
}

TEST_F(SweepOverSimServer, DataThatIsNotAveragedDoesNotHoldTheSweep) {
  startServer({"dev1"});
  configure("dev1", 1000, 3000, 3);
  makeSweep();
  subscribe("/dev1/demods/0/sample", 0);
  // This node delivers no averaged samples. If the sweep waited for a sample count from it, no
  // point would complete and runToEnd() would fail after 30 s.
  subscribe("/dev1/dios/0/input", 0);
  sweep_->prepare();
  runToEnd();
  expectMeans(result("/dev1/demods/0/sample").chunks().back()->samples.front(), {1000, 2000, 3000}, 1);
}

TEST_F(SweepOverSimServer, ImpedanceSweepUnwrapsItsPhaseColumn) {
  // realz = -1 and imagz = v: the phase crosses the negative real axis between the points.
  startServer({"dev1"}, {"--knob", "drive_node=sigouts/0/offset", "--knob", "x_gain=0", "--knob", "x_offset=-1",
                         "--knob", "y_gain=1"});
  // The impedance channel has to be switched on and given a data rate before the sweep is built,
  // or there would be no samples to average.
  setNode("/dev1/imps/0/enable", 1);
  setNode("/dev1/imps/0/demod/rate", 1000.0);
  test::LogCapture logs;
  configure("dev1", -0.5, 0.5, 5);
  settings_.gridNode = "sigouts/0/offset";
  settings_.averagingSample = 3;
  settings_.settlingTime = 0.05;
  settings_.phaseUnwrap = true;
  makeSweep();
  subscribe("/dev1/imps/0/sample", 0);
  sweep_->prepare();
  runToEnd();
  auto& wave = const_cast<CoreSweeperWave&>(result("/dev1/imps/0/sample").chunks().back()->samples.front());
  const double pi = 3.141592653589793;
  const double v[] = {-0.5, -0.25, 0, 0.25, 0.5};
  for (std::size_t p = 0; p < 5; ++p) {
    EXPECT_DOUBLE_EQ(wave.getDoubleSignal("realz")[p], -1.0) << p;
    EXPECT_DOUBLE_EQ(wave.getDoubleSignal("imagz")[p], v[p]) << p;
    // The raw phase is atan2(v, -1). It stays negative for v = -0.5 and -0.25 but jumps to +pi at
    // v = 0. Unwrapping takes 2 pi off from there on: at v = 0.25 the raw 2.897 becomes -3.387,
    // which is -pi - atan(0.25).
    EXPECT_NEAR(wave.getDoubleSignal("phasez")[p], -pi - std::atan(v[p]), 1e-12) << p;
  }
  // The impedance wave calls its column phasez. This message would mean that the unwrapping looked
  // for the demodulators' column name instead.
  EXPECT_FALSE(logs.contains("Signal 'phase' not found."));
}

TEST_F(SweepOverSimServer, MissingOscillatorSelectionFallsBackToTheFamilyMap) {
  startServer({"dev1"}, {"--absent", "/dev1/demods/*/oscselect"});
  test::LogCapture logs;
  configure("dev1", 1000, 2000, 2);
  makeSweep();
  subscribe("/dev1/demods/0/sample", 0);
  sweep_->prepare();
  // Without the selection node the oscillator comes from the map, and the sweep must still
  // recognise its frequency as the swept node to use the fast mode.
  EXPECT_TRUE(sweep_->fastMode());
  EXPECT_TRUE(logs.contains(logging::Severity::error,
                            "All newer devices should have a valid oscselect node for the demodulators."));
  runToEnd();
  expectMeans(result("/dev1/demods/0/sample").chunks().back()->samples.front(), {1000, 2000}, 1);
}

TEST_F(SweepOverSimServer, UnknownMinimumTimeConstantIsProbed) {
  startServer({"dev1"});
  // A minimum of 0 means that the device does not tell its limit.
  setNode("/dev1/system/properties/mintimeconstant", 0.0);
  configure("dev1", 1000, 2000, 2);
  makeSweep();
  EXPECT_EQ(limits_.minTimeConstant, 0.0);
  subscribe("/dev1/demods/0/sample", 0);
  sweep_->prepare();
  // The sweep writes what it found into limits_ itself, so it works on the fixture's object and
  // not on a copy.
  EXPECT_EQ(limits_.minTimeConstant, 1e-6);  // the simulated filter's shortest time constant
  // Probing must leave no trace: the demodulator is back at the 0.01 it had before.
  EXPECT_EQ(control({{"cmd", "get"}, {"path", "/dev1/demods/0/timeconstant"}})["value"].as_double(), 0.01);
}

TEST_F(SweepOverSimServer, FilterOrderChangeDuringTheSweepPreparesItAnew) {
  startServer({"dev1"});
  test::LogCapture logs;
  configure("dev1", 1000, 6000, 6);
  // Twenty samples per point make the sweep last long enough for the order to change in the middle
  // of it, after two of the six points.
  settings_.averagingSample = 20;
  makeSweep();
  subscribe("/dev1/demods/0/sample", 0);
  sweep_->prepare();
  EXPECT_EQ(sweep_->filterOrder(), 3);
  runUntil([&] { return sweep_->pointsCompleted() >= 2; });
  setNode("/dev1/demods/0/order", 5);
  runUntil([&] { return sweep_->filterOrder() == 5; });
  EXPECT_TRUE(logs.contains(logging::Severity::status, "Detected a demodulator filter order change during the sweep."));
  runToEnd();
  EXPECT_EQ(sweep_->filterOrder(), 5);
  const auto& node = result("/dev1/demods/0/sample");
  EXPECT_EQ(node.chunkCount(), 2u);  // the interrupted sweep's chunk and the new one
  // All six points are checked at full count, since the new preparation starts again at the first
  // point and does not reuse the two already measured.
  expectMeans(node.chunks().back()->samples.front(), {1000, 2000, 3000, 4000, 5000, 6000}, 20);
}

TEST_F(SweepOverSimServer, ManualBandwidthTakesTheDemodulatorsFilters) {
  startServer({"dev1"});
  configure("dev1", 1000, 2000, 2);
  settings_.bandwidthControl = 0;
  makeSweep();
  subscribe("/dev1/demods/0/sample", 0);
  sweep_->prepare();
  EXPECT_DOUBLE_EQ(host_->settlingTc, DemodulatorFilter(3).settlingTimeConstants(0.01));
  runToEnd();
  auto& wave = const_cast<CoreSweeperWave&>(result("/dev1/demods/0/sample").chunks().back()->samples.front());
  for (std::size_t p = 0; p < 2; ++p) {
    // With manual control the time constant is the one the demodulator already has, so both points
    // show the same value whatever their frequency.
    EXPECT_DOUBLE_EQ(wave.getDoubleSignal("tc")[p], 0.01);
    EXPECT_DOUBLE_EQ(wave.getDoubleSignal("bandwidth")[p], DemodulatorFilter(3).timeConstantToBandwidthNEBW(0.01));
  }
}

TEST_F(SweepOverSimServer, DeviceListLimitsAreWhatEveryDeviceCanDo) {
  startServer({"dev123", "dev456"}, {"--device-type", "dev456=DORVIKLI"});
  setNode("/dev456/system/properties/maxfreq", 1e6);
  setNode("/dev456/system/properties/minfreq", 5.0);
  setNode("/dev456/system/properties/negativefreq", 0);
  setNode("/dev123/system/properties/mintimeconstant", 2e-6);
  SweeperDeviceState state;
  // The parameter the device reading writes, without reactions: the device reading alone.
  detail::ModuleParameterRegistry registry;
  SweeperParameters parameters;
  parameters.stop = registry.unbound<double>("stop", settings_.stop);
  int restarts = 0;
  SweeperSettingsChecks checks(
      settings_, state, parameters, [&] { ++restarts; }, [] {}, *session_);
  settings_.stop = 2e6;
  // The serial is repeated in capitals: both spellings name one device, so the list comes down to
  // two entries.
  settings_.device = "dev123,DEV123,dev456";
  checks.deviceChanged();
  ASSERT_EQ(state.devices.size(), 2u);
  EXPECT_EQ(state.devices[0].serial, "dev123");
  EXPECT_EQ(state.devices[1].family, DeviceFamily::DORVIK);
  EXPECT_EQ(state.devices[0].family, DeviceFamily::BRALO);
  // The DORVIK resolution comes from its sample clock, the other from its time base.
  EXPECT_DOUBLE_EQ(state.devices[1].frequencyResolution, 1.8e9 * 2.0 / 281474976710656.0);
  // The divisor is 2 to the 48th, which makes this resolution about 4.26e-7 Hz.
  EXPECT_DOUBLE_EQ(state.devices[0].frequencyResolution, 2.0 * 60e6 / 281474976710656.0);
  // Each limit is the strictest of the two devices: the higher minimum frequency, the lower
  // maximum, the longer minimum time constant, and negative frequencies only if both allow them.
  EXPECT_EQ(state.limits.minFrequency, 5.0);
  EXPECT_EQ(state.limits.maxFrequency, 1e6);
  EXPECT_FALSE(state.limits.negativeFrequencyAllowed);
  EXPECT_EQ(state.limits.minTimeConstant, 2e-6);
  // The stop of 2e6 lies above the common maximum and is pulled down to 1e6, in the settings and
  // in the parameter alike, so that the two do not drift apart.
  EXPECT_EQ(settings_.stop, 1e6);
  EXPECT_EQ(parameters.stop.value(), 1e6);
  EXPECT_EQ(state.deviceType.substr(0, 7), "BRALOLI");
  // One change of the device list asks for one restart, although it also corrected the stop value.
  EXPECT_EQ(restarts, 1);
}

}  // namespace
}  // namespace vexal
