// The zoom FFT module made by name through an API session, against the simulated data server with
// its clock stepped by the test: every step brings one block of 100 samples of a complex tone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "connection/ClientConnection.h"
#include "foundation/utilities/DemodulatorFilter.h"
#include "modules/kinds/ModuleKinds.h"
#include "nodes/qvData.h"
#include "nodes/records/CoreWaves.h"
#include "session/ApiSession.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/SimServerFixture.h"
#include "support/SubscriptionRequests.h"

namespace vexal {
namespace {

using logging::Severity;

constexpr const char* kZoomDemod = "/dev1234/demods/0/sample";
constexpr double kZoomRate = 10000.0;  // 100 samples per clock step of 10 ms
constexpr double kToneAmplitude = 0.25;

class ZoomFFTModuleTest : public test::SimServerFixture {
 protected:
  void SetUp() override {
    std::string home = "/tmp/vexal_zoomfft_XXXXXX";
    ASSERT_NE(::mkdtemp(home.data()), nullptr);
    home_ = std::make_unique<test::ScopedEnv>("HOME", home.c_str());
    startWith({});
  }

  /// (Re)starts the server with `devices` and makes the module on a session of its own, set to dev1234.
  void startWith(const std::vector<std::string>& devices) {
    session_.reset();
    std::vector<std::string> arguments = {"--knob", "stream_interval_ms=0"};
    if (!devices.empty()) arguments.insert(arguments.end(), {"--devices", devices.front()});
    start(arguments);
    control({{"cmd", "set"}, {"path", "/dev1234/demods/0/rate"}, {"value", kZoomRate}});
    session_ = std::make_unique<ApiSession>();
    session_->openSession("127.0.0.1", port_, binmsgConnectionFactory(), QV_API_VERSION_6, "");
    module_ = makeModuleByName(*session_, "zoomFFT");
    session_->setModuleString(module_, "device", "dev1234");
  }
  void TearDown() override {
    session_.reset();
    SimServerFixture::TearDown();
    home_.reset();
  }

  /// A tone `bins` bins of a transform of `length` points above the demodulation frequency.
  void setTone(double bins, uint64_t length) {
    setKnob("tone", boost::json::array{bins * kZoomRate / static_cast<double>(length), kToneAmplitude});
  }
  /// Steps the clock by `blocks` blocks of samples. Steps in quick succession may reach the module
  /// as one block, so tests that count refinements (one per block) step one block at a time.
  void advance(int blocks = 1) { control({{"cmd", "advance"}, {"steps", blocks}}); }

  /// Steps the clock by a counted number of blocks and waits until the condition holds. The blocks
  /// are counted out beforehand, never sent while waiting: how long the module takes over a block
  /// (a loaded machine) changes nothing, and the limit only bounds a failure.
  template <typename Condition>
  bool blocksGive(int blocks, Condition condition) {
    advance(blocks);
    return waitFor(condition, std::chrono::seconds(60));
  }
  /// One block that must bring the module to this progress.
  bool nextBlockGives(double progress) {
    return blocksGive(1, [&] { return session_->moduleProgress(module_) == progress; });
  }
  bool blocksGiveProgress(int blocks, double progress) {
    return blocksGive(blocks, [&] { return session_->moduleProgress(module_) == progress; });
  }
  bool blocksFinish(int blocks) {
    return blocksGive(blocks, [&] { return session_->moduleFinished(module_); });
  }

  template <typename Condition>
  bool waitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  bool waitUntilFinished() {
    return waitFor([&] { return session_->moduleFinished(module_); });
  }

  /// The spectra of one read, by chunk (each chunk holds one spectrum).
  std::vector<CoreSpectrumWave> read() {
    CoreNodeTree tree;
    session_->readModuleInto(module_, tree);
    std::vector<CoreSpectrumWave> spectra;
    const auto found = tree.find(kZoomDemod);
    if (found == tree.end()) return spectra;
    auto& node = dynamic_cast<qvData<CoreSpectrumWave>&>(*found->second);
    for (const auto& chunk : node.chunks()) {
      EXPECT_EQ(chunk->samples.size(), 1u);
      spectra.insert(spectra.end(), chunk->samples.begin(), chunk->samples.end());
    }
    return spectra;
  }

  /// Subscribes the module to demodulator 0 and waits until the server holds the subscriptions of
  /// its sample, order and time-constant nodes: a block streamed before would not reach the module.
  void subscribeDemod() {
    session_->subscribeModule(module_, kZoomDemod);
    ASSERT_TRUE(waitFor([&] { return subscriptions("demods/0/").size() >= 3; }));
  }

  /// Lines of the module's own subscriptions of the server's nodes of demodulator 3.
  std::vector<std::string> demod3Subscriptions() { return subscriptions("demods/3/"); }

  /// Lines of the module's own subscriptions of the server's nodes whose paths contain `part`.
  std::vector<std::string> subscriptions(const std::string& part) {
    return test::subscriptionRequests(events("request"), part);
  }

  std::unique_ptr<ApiSession> session_;
  uint64_t module_ = 0;
  test::LogCapture logs_;

 private:
  std::unique_ptr<test::ScopedEnv> home_;
};

/// The point of the largest amplitude and its frequency.
std::pair<double, double> peak(const CoreSpectrumWave& wave) {
  const std::vector<double>& r = wave.doubleColumnMap().at("r");
  const auto at = static_cast<std::size_t>(std::max_element(r.begin(), r.end()) - r.begin());
  return {wave.doubleColumnMap().at("grid")[at], r[at]};
}

// The module syncs its session before each subscription of its own (the demodulator's order and time
// constant), and a sync drops what the server sent until then. Those subscriptions are in place when the
// caller's subscribe returns, so the first block streamed after the start reaches the calculation. The
// server holds back every sync reply a while: a subscription of the module's still to come would show.
TEST_F(ZoomFFTModuleTest, ASubscribeReturnsWithTheModulesOwnSubscriptionsInPlaceSoNoBlockAfterItIsLost) {
  control({{"cmd", "fault"}, {"on", "request"}, {"type", 26}, {"action", "delay"}, {"ms", 300}, {"count", -1}});
  session_->setModuleInt(module_, "bit", 10);
  session_->subscribeModule(module_, kZoomDemod);
  EXPECT_EQ(subscriptions("demods/0/"),
            (std::vector<std::string>{"subscribe /dev1234/demods/0/sample", "subscribe /dev1234/demods/0/order",
                                      "subscribe /dev1234/demods/0/timeconstant"}));
  session_->executeModule(module_);
  EXPECT_TRUE(nextBlockGives(16.0 / 1024.0));
}

TEST_F(ZoomFFTModuleTest, RefinesFromSixteenPointsThenCountsFullSpectraUntilFinished) {
  setTone(8.0, 1024);
  session_->setModuleInt(module_, "bit", 10);
  session_->setModuleInt(module_, "loopcount", 2);
  subscribeDemod();
  session_->executeModule(module_);
  // One refinement per block: 16, 32 ... 512 points; each read returns the spectrum being refined,
  // which stays with the module and comes again, further refined, with the next read.
  for (uint64_t length = 16; length <= 512; length *= 2) {
    ASSERT_TRUE(nextBlockGives(static_cast<double>(length) / 1024.0)) << length;
    const std::vector<CoreSpectrumWave> spectra = read();
    ASSERT_EQ(spectra.size(), 1u) << length;
    EXPECT_EQ(spectra[0].samplecount, length - 1);  // complex input: the Nyquist point is left out
    EXPECT_EQ(spectra[0].flags, 0u);
    EXPECT_DOUBLE_EQ(spectra[0].resolution, kZoomRate / static_cast<double>(length));
  }
  // A full spectrum (no overlap) needs 1024 new samples: the refinements took 600, so the fifth
  // block on fills the ring and gives the first full spectrum, and the eleventh after it the second.
  ASSERT_TRUE(blocksGiveProgress(5, 1.0));
  EXPECT_FALSE(session_->moduleFinished(module_));
  ASSERT_TRUE(blocksFinish(11));
  // The module is marked finished before it logs the loop it finished.
  EXPECT_TRUE(waitFor([&] { return logs_.contains(Severity::status, "Finished loop 2 out of 2"); }));
  // Both full spectra, each in a chunk of its own; the finished module keeps them for every read.
  for (int readNumber = 0; readNumber < 2; ++readNumber) {
    const std::vector<CoreSpectrumWave> spectra = read();
    ASSERT_EQ(spectra.size(), 2u) << readNumber;
    for (const CoreSpectrumWave& wave : spectra) {
      EXPECT_EQ(wave.samplecount, 1023u);
      EXPECT_EQ(wave.flags, 8u);
      EXPECT_EQ(wave.window, 1u);
      EXPECT_DOUBLE_EQ(wave.rate, kZoomRate);
      const auto [frequency, amplitude] = peak(wave);
      EXPECT_DOUBLE_EQ(frequency, 8.0 * kZoomRate / 1024.0);
      // The Hann window's listed coherent gain 0.5 against its symmetric coefficients' (N - 1) / 2N.
      EXPECT_NEAR(amplitude, kToneAmplitude * 1023.0 / 1024.0, 1e-12);
    }
  }
}

struct LoopCase {
  int64_t loopcount;
  uint64_t spectra;
  const char* log;
};

void PrintTo(const LoopCase& loop, std::ostream* out) { *out << "loopcount " << loop.loopcount; }

class ZoomFFTLoopCount : public ZoomFFTModuleTest, public ::testing::WithParamInterface<LoopCase> {};

// With bit 6 every block of 100 samples after the first two gives a full spectrum; two of them
// between reads are two chunks, the second started by growing every node of the results.
TEST_P(ZoomFFTLoopCount, FullSpectraAreCountedOverTheBlocks) {
  setTone(-5.0, 64);
  session_->setModuleInt(module_, "bit", 6);
  session_->setModuleInt(module_, "window", 2);
  session_->setModuleInt(module_, "loopcount", GetParam().loopcount);
  subscribeDemod();
  session_->executeModule(module_);
  ASSERT_TRUE(nextBlockGives(16.0 / 64.0));
  ASSERT_TRUE(nextBlockGives(32.0 / 64.0));
  ASSERT_TRUE(nextBlockGives(1.0));
  if (GetParam().spectra > 1) {
    ASSERT_TRUE(blocksFinish(1));
  }
  ASSERT_TRUE(waitUntilFinished());
  EXPECT_TRUE(waitFor([&] { return logs_.contains(Severity::status, GetParam().log); }));
  const std::vector<CoreSpectrumWave> spectra = read();
  ASSERT_EQ(spectra.size(), GetParam().spectra);
  for (const CoreSpectrumWave& wave : spectra) {
    EXPECT_EQ(wave.samplecount, 63u);
    EXPECT_EQ(wave.flags, 8u);
    EXPECT_EQ(wave.window, 2u);  // Hamming
    EXPECT_DOUBLE_EQ(peak(wave).first, -5.0 * kZoomRate / 64.0);
  }
  EXPECT_EQ(session_->moduleProgress(module_), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Table, ZoomFFTLoopCount,
                         ::testing::Values(LoopCase{0, 1, "Finished loop 1 out of 0"},
                                           LoopCase{1, 1, "Finished loop 1 out of 1"},
                                           LoopCase{2, 2, "Finished loop 2 out of 2"}),
                         [](const ::testing::TestParamInfo<LoopCase>& info) {
                           return "loopcount" + std::to_string(info.param.loopcount);
                         });

TEST_F(ZoomFFTModuleTest, ATimeConstantChangeRestartsTheRefinementWithTheNewBandwidth) {
  session_->setModuleInt(module_, "bit", 6);
  session_->setModuleInt(module_, "endless", 1);
  subscribeDemod();
  session_->executeModule(module_);
  // Refinements of 16 and 32 points, then the first full spectrum: one block each.
  ASSERT_TRUE(nextBlockGives(16.0 / 64.0));
  ASSERT_TRUE(nextBlockGives(32.0 / 64.0));
  ASSERT_TRUE(nextBlockGives(1.0));
  const int64_t order = session_->getInt("/dev1234/demods/0/order");
  const DemodulatorFilter filter(static_cast<uint32_t>(order));
  std::vector<CoreSpectrumWave> spectra = read();
  ASSERT_FALSE(spectra.empty());
  const double before = session_->getDouble("/dev1234/demods/0/timeconstant");
  EXPECT_DOUBLE_EQ(spectra.back().bandwidth, filter.timeConstantToBandwidthNEBW(before));

  const double changed = 2.5e-3;
  session_->setDouble("/dev1234/demods/0/timeconstant", changed);
  // Once written, the server has sent the change to the module, ahead of the next samples.
  ASSERT_EQ(session_->getDouble("/dev1234/demods/0/timeconstant"), changed);
  ASSERT_TRUE(nextBlockGives(16.0 / 64.0));
  spectra = read();
  ASSERT_FALSE(spectra.empty());
  EXPECT_EQ(spectra.back().samplecount, 15u);
  EXPECT_EQ(spectra.back().flags, 0u);
  EXPECT_DOUBLE_EQ(spectra.back().bandwidth, filter.timeConstantToBandwidthNEBW(changed));
  EXPECT_FALSE(session_->moduleFinished(module_));
}

struct RestartCase {
  const char* setting;
  double value;
};

void PrintTo(const RestartCase& restart, std::ostream* out) { *out << restart.setting; }

class ZoomFFTRestartAfterFullSpectrum : public ZoomFFTModuleTest, public ::testing::WithParamInterface<RestartCase> {};

// A full spectrum counts toward the loop count; the refinement that a restart begins after it goes
// into a chunk of its own, and the full spectrum waits there for the next read.
TEST_P(ZoomFFTRestartAfterFullSpectrum, KeepsTheFullSpectrumUntilARead) {
  const std::string setting = GetParam().setting;
  const std::string node = "/dev1234/demods/0/" + setting;
  session_->setModuleInt(module_, "bit", 6);
  session_->setModuleInt(module_, "endless", 1);
  subscribeDemod();
  // The module follows the rate only of a demodulator whose rate node it was given.
  if (setting == "rate") session_->subscribeModule(module_, node);
  session_->executeModule(module_);
  // Refinements of 16 and 32 points, then the first full spectrum, which no read takes.
  ASSERT_TRUE(nextBlockGives(16.0 / 64.0));
  ASSERT_TRUE(nextBlockGives(32.0 / 64.0));
  ASSERT_TRUE(nextBlockGives(1.0));
  if (setting == "gap") {
    // The server leaves out the next block: the block after it does not continue the samples.
    control({{"cmd", "fault"}, {"on", "stream"}, {"after", 0}, {"action", "drop"}});
    advance();
    ASSERT_TRUE(waitFor([&] { return !events("fault").empty(); }));
  } else if (setting == "order") {
    session_->setInt(node, static_cast<int64_t>(GetParam().value));
    ASSERT_EQ(session_->getInt(node), static_cast<int64_t>(GetParam().value));
  } else {
    session_->setDouble(node, GetParam().value);
    // Once written, the server has sent the change to the module, ahead of the next samples.
    ASSERT_EQ(session_->getDouble(node), GetParam().value);
  }
  ASSERT_TRUE(nextBlockGives(16.0 / 64.0));
  std::vector<CoreSpectrumWave> spectra = read();
  ASSERT_EQ(spectra.size(), 2u);
  EXPECT_EQ(spectra[0].samplecount, 63u);
  EXPECT_EQ(spectra[0].flags, 8u);
  EXPECT_EQ(spectra[1].samplecount, 15u);
  EXPECT_EQ(spectra[1].flags, 0u);
  // The read took the full spectrum; the one being refined stays with the module.
  spectra = read();
  ASSERT_EQ(spectra.size(), 1u);
  EXPECT_EQ(spectra[0].flags, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, ZoomFFTRestartAfterFullSpectrum,
                         ::testing::Values(RestartCase{"timeconstant", 2.5e-3}, RestartCase{"order", 2},
                                           RestartCase{"rate", 2 * kZoomRate}, RestartCase{"gap", 0.0}),
                         [](const ::testing::TestParamInfo<RestartCase>& info) { return info.param.setting; });

TEST_F(ZoomFFTModuleTest, SettingsOtherThanTheLoopCountRestartARunningMeasurement) {
  session_->setModuleInt(module_, "bit", 10);
  subscribeDemod();
  session_->executeModule(module_);
  ASSERT_TRUE(nextBlockGives(16.0 / 1024.0));
  ASSERT_TRUE(nextBlockGives(32.0 / 1024.0));
  session_->setModuleInt(module_, "loopcount", 5);
  session_->setModuleInt(module_, "endless", 1);
  EXPECT_EQ(session_->getModuleInt(module_, "loopcount"), 5);  // served by the module thread
  EXPECT_EQ(session_->moduleProgress(module_), 32.0 / 1024.0);
  session_->setModuleInt(module_, "absolute", 1);
  EXPECT_EQ(session_->getModuleInt(module_, "absolute"), 1);
  EXPECT_EQ(session_->moduleProgress(module_), 0.0);
  EXPECT_TRUE(read().empty());  // the reset dropped the spectrum being refined
  ASSERT_TRUE(nextBlockGives(16.0 / 1024.0));
  const std::vector<CoreSpectrumWave> spectra = read();
  ASSERT_EQ(spectra.size(), 1u);
  EXPECT_EQ(spectra[0].flags, 4u);  // absolute, not complete
}

TEST_F(ZoomFFTModuleTest, SampleNodesSelectDemodulatorsAndFollowTheirFilterSettings) {
  session_->subscribeModule(module_, "/dev1234/demods/3/sample");
  const std::vector<std::string> subscribed = {"subscribe /dev1234/demods/3/sample",
                                               "subscribe /dev1234/demods/3/order",
                                               "subscribe /dev1234/demods/3/timeconstant"};
  ASSERT_TRUE(waitFor([&] { return demod3Subscriptions().size() >= 3; }));
  EXPECT_EQ(demod3Subscriptions(), subscribed);
  // A node of the demodulator that is not its sample node selects nothing and is still taken.
  session_->subscribeModule(module_, "/dev1234/demods/1/rate");
  session_->subscribeModule(module_, "/dev1234/demods/2/sample");
  session_->unsubscribeModule(module_, "/dev1234/demods/2/sample");
  // Unsubscribing every node leaves the selection as it is.
  session_->unsubscribeModule(module_, "*");
  session_->executeModule(module_);
  EXPECT_TRUE(logs_.contains(Severity::debug, "Will execute zoomFFT on following demodulator 3"));
  EXPECT_FALSE(logs_.contains("Will execute zoomFFT on following demodulator 2"));
  EXPECT_FALSE(logs_.contains("Will execute zoomFFT on following demodulator 1"));
  session_->finishModule(module_);

  session_->subscribeModule(module_, "/dev1234/demods/3/sample");
  std::vector<std::string> expected = subscribed;
  expected.insert(expected.end(), subscribed.begin(), subscribed.end());
  // The module subscribes the filter settings of its own accord, after the request was served.
  ASSERT_TRUE(waitFor([&] { return demod3Subscriptions().size() >= expected.size(); }));
  session_->unsubscribeModule(module_, "/dev1234/demods/3/sample");
  for (const char* leaf : {"sample", "order", "timeconstant"})
    expected.push_back(std::string("unsubscribe /dev1234/demods/3/") + leaf);
  ASSERT_TRUE(waitFor([&] { return demod3Subscriptions().size() >= expected.size(); }));
  const std::vector<std::string> seen = demod3Subscriptions();
  // The "*" unsubscription came between the two rounds.
  std::vector<std::string> withoutWildcard;
  std::copy_if(seen.begin(), seen.end(), std::back_inserter(withoutWildcard),
               [](const std::string& line) { return line.find('*') == std::string::npos; });
  EXPECT_EQ(withoutWildcard, expected);
}

TEST_F(ZoomFFTModuleTest, AnotherDevicesDemodulatorIsRefusedAndTheDevicesOwnStaysSelected) {
  startWith({"dev1234,dev5678"});
  session_->subscribeModule(module_, "/dev1234/demods/3/sample");
  // Its spectra are made for the module's device only: another device's samples would be waited for in vain.
  try {
    session_->subscribeModule(module_, "/dev5678/demods/3/sample");
    ADD_FAILURE() << "another device's demodulator was taken";
  } catch (const QVAPIException& e) {
    EXPECT_NE(std::string(e.what()).find("Subscription to /dev5678/demods/3/sample rejected by the zoomFFT module: It "
                                         "takes the demodulators of its device dev1234 only."),
              std::string::npos)
        << e.what();
  }
  session_->unsubscribeModule(module_, "/dev5678/demods/3/sample");
  session_->executeModule(module_);
  EXPECT_TRUE(logs_.contains(Severity::debug, "Will execute zoomFFT on following demodulator 3"));
  // The other device's filter nodes were never subscribed; this device's stay.
  ASSERT_TRUE(waitFor([&] { return subscriptions("dev5678/demods/3/").size() >= 2; }));
  EXPECT_EQ(subscriptions("dev5678/demods/3/"),
            (std::vector<std::string>{"subscribe /dev5678/demods/3/sample", "unsubscribe /dev5678/demods/3/sample"}));
  EXPECT_EQ(test::subscriptionRequests(events("request"), "dev1234/demods/3/"),
            (std::vector<std::string>{"subscribe /dev1234/demods/3/sample", "subscribe /dev1234/demods/3/order",
                                      "subscribe /dev1234/demods/3/timeconstant"}));
}

TEST_F(ZoomFFTModuleTest, OverlapIsKeptBetweenNoneAndNinetyNinePercent) {
  for (const auto& [written, kept] : std::vector<std::pair<double, double>>{{1.5, 0.99}, {-0.2, 0.0}, {0.5, 0.5}}) {
    session_->setModuleDouble(module_, "overlap", written);
    EXPECT_EQ(session_->getModuleDouble(module_, "overlap"), kept) << written;
  }
}

TEST_F(ZoomFFTModuleTest, WithoutADeviceTheExecuteIsRefusedAndReadsReturnNothing) {
  session_->setModuleString(module_, "device", "");
  EXPECT_EQ(session_->getModuleString(module_, "device"), "");  // applied by the module thread
  EXPECT_TRUE(logs_.contains(Severity::warning, "No device available. Will use default value."));
  subscribeDemod();
  // It could never measure: it says so instead of running at progress 0 for ever.
  try {
    session_->executeModule(module_);
    ADD_FAILURE() << "the execute was taken";
  } catch (const QVAPIException& e) {
    EXPECT_NE(std::string(e.what()).find("Device has not been set. The parameter 'device' must be set to a device ID "
                                         "in order for the zoomFFT module to work."),
              std::string::npos)
        << e.what();
  }
  for (int i = 0; i < 3; ++i) advance();
  EXPECT_TRUE(read().empty());
  EXPECT_EQ(session_->moduleProgress(module_), 0.0);
  EXPECT_TRUE(session_->moduleFinished(module_));
}

}  // namespace
}  // namespace vexal
