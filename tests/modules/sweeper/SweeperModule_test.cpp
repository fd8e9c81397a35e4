// The sweeper module made by name through an API session: its parameter reactions with the
// framework's clamping, their warnings, and a sweep read through the session.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "connection/ClientConnection.h"
#include "foundation/Exceptions.h"
#include "foundation/utilities/DemodulatorFilter.h"
#include "modules/kinds/ModuleKinds.h"
#include "modules/sweeper/SweeperModule.h"
#include "nodes/qvData.h"
#include "session/ApiSession.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/SimServerFixture.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using logging::Severity;

// Each test gets its own simulated server, home directory, session and sweeper module. The
// parameters are set through the session as a client would do it, so the tests cover the module's
// own thread as well as its rules.
class SweeperModuleTest : public test::SimServerFixture {
 protected:
  void SetUp() override {
    std::string home = "/tmp/vexal_sweeper_XXXXXX";
    // mkdtemp replaces the six X characters in place, which is why it gets the string's writable
    // buffer.
    ASSERT_NE(::mkdtemp(home.data()), nullptr);
    // HOME is redirected before the server and the session start, so whatever they look up there
    // afterwards lands in the temporary directory.
    home_ = std::make_unique<test::ScopedEnv>("HOME", home.c_str());
    SimServerFixture::SetUp();
    // With the linear response the demodulator's x is 1e-6 times the oscillator frequency, which
    // gives the sweep tests exact values to compare with.
    control({{"cmd", "knob"}, {"name", "response"}, {"value", "linear"}});
    session_ = std::make_unique<ApiSession>();
    session_->openSession("127.0.0.1", port_, binmsgConnectionFactory(), QV_API_VERSION_6, "");
    module_ = makeModuleByName(*session_, "sweep");
  }
  void TearDown() override {
    // Teardown runs against the order of the setup: the session goes while its server still
    // answers, and HOME is restored last.
    session_.reset();
    SimServerFixture::TearDown();
    home_.reset();
  }

  double getDouble(const std::string& path) { return session_->getModuleDouble(module_, path); }
  int64_t getInt(const std::string& path) { return session_->getModuleInt(module_, path); }

  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    // Records of other severities are left out, so counts over this list are counts of warnings
    // alone.
    for (const auto& [severity, text] : logs_.records()) {
      if (severity == Severity::warning) out.push_back(text);
    }
    return out;
  }

  /// A sweep of two points on the first demodulator, run to its end.
  void runShortSweep() {
    session_->setModuleString(module_, "device", "dev1234");
    session_->setModuleInt(module_, "samplecount", 2);
    session_->subscribeModule(module_, "/dev1234/demods/0/sample");
    session_->executeModule(module_);
    // The limit only bounds a hang; a sweep that ends sooner leaves the loop at the next poll, 20
    // ms later at most.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!session_->moduleFinished(module_) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A fatal assertion leaves only this helper, not the test that called it. Callers therefore
    // wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(session_->moduleFinished(module_));
  }

  /// Waits until the module's saver has written everything it was given.
  void awaitSaved() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // save/save reads nonzero while a requested save is still pending and goes back to 0 when it
    // is done.
    while (getInt("save/save") != 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(getInt("save/save"), 0);
  }

  std::unique_ptr<ApiSession> session_;
  uint64_t module_ = 0;
  test::LogCapture logs_;

 private:
  std::unique_ptr<test::ScopedEnv> home_;
};

// One bad stop value sets off a chain: the range becomes 0 to 0.01, a start of 0 rules out the
// logarithmic mapping and the auto bandwidth mode, and the fixed mode in turn needs a positive
// bandwidth, so -1 becomes 10.
TEST_F(SweeperModuleTest, NegativeStopCorrectsRangeMappingBandwidthModeAndBandwidth) {
  session_->setModuleInt(module_, "xmapping", 1);
  session_->setModuleDouble(module_, "bandwidth", -1);
  session_->setModuleDouble(module_, "stop", -5);
  EXPECT_EQ(getDouble("start"), 0.0);
  EXPECT_EQ(getDouble("stop"), 0.01);
  EXPECT_EQ(getInt("xmapping"), 0);
  EXPECT_EQ(getInt("bandwidthcontrol"), 1);
  EXPECT_EQ(getDouble("bandwidth"), 10.0);
  // Taken after the reads above, which return the corrected values, so the reactions have run and
  // logged by now.
  const std::vector<std::string> seen = warnings();
  for (const char* text :
       {"Sweep stop value less than or equal to start value. Will adjust start value.",
        "For negative grid values only linear sweeps are supported. Will switch to linear mode.",
        "For negative or zero frequencies auto bandwidth mode is not supported. Will switch to fixed bandwidth mode.",
        "When using negative frequencies a bandwidth setting smaller or equal to zero is not supported. Will force "
        "a minimal bandwidth of 10Hz. Set the bandwidth to a positive value to avoid this message."}) {
    // Each text is looked for anywhere in the log; the exact order is checked in the settings
    // checks test, where no module thread is involved.
    EXPECT_NE(std::find(seen.begin(), seen.end(), text), seen.end()) << text;
  }
}

TEST_F(SweeperModuleTest, ClampsUseTheFrameworksMessage) {
  session_->setModuleInt(module_, "samplecount", 1);
  // Ten billion does not fit into 32 bits and is clamped to 4294967295, which is 2^32 - 1. A plain
  // narrowing would give some other number instead.
  session_->setModuleInt(module_, "averaging/sample", 10000000000);
  EXPECT_EQ(getInt("samplecount"), 2);
  EXPECT_EQ(getInt("averaging/sample"), 4294967295);
  EXPECT_TRUE(logs_.contains("Module parameter /samplecount clamped from 1 to 2"));
}

TEST_F(SweeperModuleTest, DeprecatedSettlingTcGoesThroughTheClampedInaccuracy) {
  // The order comes first because the expected time constant below is computed with a filter of
  // order 4.
  session_->setModuleInt(module_, "order", 4);
  session_->setModuleDouble(module_, "settling/tc", 1);
  // One time constant would mean an inaccuracy above the allowed 0.1, so the clamp applies. The tc
  // value is then computed back from 0.1 and no longer reads 1.
  EXPECT_EQ(getDouble("settling/inaccuracy"), 0.1);
  EXPECT_DOUBLE_EQ(getDouble("settling/tc"), DemodulatorFilter(4).settlingTimeConstants(0.1));
  // The warning's full text is checked with the settings checks; here it only has to reach the log.
  EXPECT_TRUE(logs_.contains("Sweeper: Deprecated usage of tc settling time"));
}

TEST_F(SweeperModuleTest, IllFormedDeviceListAndMissingDevice) {
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { session_->executeModule(module_); }),
            "Device has not been set. The parameter 'device' must be set to a device ID in order for the sweeper "
            "module to work.");
  // The set may only queue the text, and the module's refusal can then surface with a later call.
  // The read inside the lambda gives it that chance.
  EXPECT_EQ(test::thrownText<QVAPIException>([&] {
              session_->setModuleString(module_, "device", "dev1,,dev2");
              getInt("samplecount");
            }),
            "One or more device serials in device list 'dev1,,dev2' is ill formed");
}

TEST_F(SweeperModuleTest, GridNodeWithADeviceLevelSetsTheDevice) {
  session_->setModuleString(module_, "gridnode", "/dev1234/oscs/1/freq");
  // The device level of the path is moved to the device parameter, yet the grid node still reads
  // back as the full path that was written.
  EXPECT_EQ(session_->getModuleString(module_, "device"), "dev1234");
  EXPECT_EQ(session_->getModuleString(module_, "gridnode"), "/dev1234/oscs/1/freq");
  // As with the device list, either the set or the read after it may throw, so both stand in the
  // block.
  EXPECT_THROW(
      {
        session_->setModuleString(module_, "gridnode", "Oscs/0/freq");
        getInt("samplecount");
      },
      ApiNotFoundException);
}

TEST_F(SweeperModuleTest, SweepReadThroughTheSession) {
  session_->setModuleString(module_, "device", "dev1234");
  session_->setModuleDouble(module_, "start", 1000);
  session_->setModuleDouble(module_, "stop", 4000);
  session_->setModuleInt(module_, "samplecount", 4);
  session_->subscribeModule(module_, "/dev1234/demods/0/sample");
  session_->executeModule(module_);
  // Same bounded wait as in runShortSweep, written out here because this test sets its own range
  // and sample count.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!session_->moduleFinished(module_) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(session_->moduleFinished(module_));
  EXPECT_EQ(session_->moduleProgress(module_), 1.0);
  CoreNodeTree tree;
  session_->readModuleInto(module_, tree);
  const auto found = tree.find("/dev1234/demods/0/sample");
  ASSERT_NE(found, tree.end());
  // A cast to a reference throws on a wrong node type, so a result of another kind fails the test
  // here instead of being misread.
  auto& node = dynamic_cast<qvData<CoreSweeperWave>&>(*found->second);
  ASSERT_EQ(node.chunkCount(), 1u);
  CoreSweeperWave& wave = node.chunks().front()->samples.front();
  // Four points from 1000 to 4000 lie 1000 apart, so x is expected as 0.001, 0.002, 0.003 and
  // 0.004.
  for (std::size_t p = 0; p < 4; ++p) EXPECT_DOUBLE_EQ(wave.getDoubleSignal("x")[p], 1e-6 * 1000.0 * (p + 1));
  EXPECT_GE(getDouble("remainingtime"), 0.0);
}

TEST_F(SweeperModuleTest, ABoundThatIsNoNumberIsRefusedAndNeverReachesTheDevice) {
  for (const char* bound : {"start", "stop"}) {
    // The set itself must return normally, as it stands outside the thrownText call; the refusal
    // is expected from the read that follows.
    session_->setModuleDouble(module_, bound, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(test::thrownText<QVAPIException>([&] { getDouble(bound); }),
              std::string("Module parameter sweep/") + bound + " must be a number.");
  }
  // The refused NaN leaves the earlier bounds in place, here 1000 and 1000000.
  EXPECT_EQ(getDouble("start"), 1000.0);
  EXPECT_EQ(getDouble("stop"), 1000000.0);
  ASSERT_NO_FATAL_FAILURE(runShortSweep());
  const boost::json::array requests = events("request");
  std::vector<double> written;
  for (const auto& entry : requests) {
    const auto& request = entry.as_object();
    // Only requests that carry a value are writes; reads and subscriptions of the same path are
    // skipped.
    if (request.contains("path") && request.at("path").as_string() == "/dev1234/oscs/0/freq" &&
        request.contains("value"))
      written.push_back(request.at("value").to_number<double>());
  }
  // A sweep of two points sets the oscillator once for each bound, so the list must hold exactly
  // these two values. A NaN that slipped through would show up as a wrong or additional entry.
  EXPECT_EQ(written, (std::vector<double>{1000.0, 1000000.0}));
}

TEST_F(SweeperModuleTest, ASaveWithNothingToSaveSaysSo) {
  ASSERT_NO_FATAL_FAILURE(runShortSweep());
  CoreNodeTree tree;
  session_->readModuleInto(module_, tree);  // a read of a finished sweep takes its results
  // Proves that there were results to take; otherwise the saves below could be refused simply
  // because the sweep had given nothing.
  ASSERT_EQ(tree.count("/dev1234/demods/0/sample"), 1u);
  const std::string text = "Nothing to save: the sweep module holds no results (a read takes the results of a "
                           "finished measurement).";
  // Each save is refused by the save call itself, also when the module thread took its settings before
  // the call began to wait for them.
  constexpr int kSaves = 50;
  for (int n = 0; n < kSaves; ++n) {
    ASSERT_EQ(test::thrownText<QVAPIException>([&] { session_->saveModule(module_, "empty"); }), text) << "save " << n;
    // Nothing stays requested: the module reports no save in progress and the next call succeeds.
    ASSERT_EQ(getInt("save/save"), 0) << "save " << n;
  }
  const std::vector<std::string> seen = warnings();
  // Exactly one warning for each refused call: neither a lost message nor one logged twice would
  // pass.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), text), kSaves);
}

TEST_F(SweeperModuleTest, SaveRequestsAppliedInOnePassEachWriteAFile) {
  ASSERT_NO_FATAL_FAILURE(runShortSweep());
  const std::filesystem::path directory = session_->getModuleString(module_, "save/directory");
  session_->setModuleInt(module_, "save/fileformat", 1);
  // Queued settings reach the module thread together: the 0 before the second request once cancelled
  // the first request before it was taken.
  for (const char* name : {"first", "second"}) {
    // The name is set before its request, so each request has to be taken with the name that was
    // current at that point in the queue. If both used the last name, "first_000" would be
    // missing.
    session_->setModuleString(module_, "save/filename", name);
    session_->setModuleInt(module_, "save/save", 0);
    session_->setModuleInt(module_, "save/save", 1);
  }
  ASSERT_NO_FATAL_FAILURE(awaitSaved());
  std::vector<std::string> folders;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) folders.push_back(entry.path().filename());
  // A directory iterator gives its entries in no fixed order, so the names are sorted before they
  // are compared.
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"first_000", "second_000"}));
}

TEST_F(SweeperModuleTest, EachSaveWritesAFileOfItsOwn) {
  ASSERT_NO_FATAL_FAILURE(runShortSweep());
  const std::filesystem::path directory = session_->getModuleString(module_, "save/directory");
  session_->setModuleInt(module_, "save/fileformat", 1);
  // Straight after each other, as a script saves under two names: each call waits until the module
  // has taken its request, so neither name is lost.
  session_->saveModule(module_, "first");
  // The second call changes the file name again. Were the first request not yet taken by then,
  // both saves could end up under the name "second".
  session_->saveModule(module_, "second");
  ASSERT_NO_FATAL_FAILURE(awaitSaved());
  std::vector<std::string> folders;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) folders.push_back(entry.path().filename());
  std::sort(folders.begin(), folders.end());
  // The counter in the folder names starts at 000 for each name, since the two names are
  // different.
  EXPECT_EQ(folders, (std::vector<std::string>{"first_000", "second_000"}));
}

}  // namespace
}  // namespace vexal
