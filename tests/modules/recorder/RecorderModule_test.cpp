// The recorder made by name through an API session, against the simulated data server with its
// clock stepped by the test (one step is 10 ms of device time). Demodulator 0 streams a tone of
// 10 Hz at 10 kSa/s, so x rises through 0 every 100 ms, 75 ms into each period.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "connection/ClientConnection.h"
#include "foundation/Exceptions.h"
#include "modules/kinds/ModuleKinds.h"
#include "modules/recorder/RecorderModule.h"
#include "nodes/qvData.h"
#include "nodes/records/SampleRecords.h"
#include "session/ApiSession.h"
#include "support/LogCapture.h"
#include "support/ModuleSteps.h"
#include "support/ScopedEnv.h"
#include "support/SimServerFixture.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using logging::Severity;

// Drives the recorder from outside: a test sets parameters, subscribes a node, executes the
// module, steps the server's clock and then reads the recorded frames. The module works on its own
// while the test runs, so a clock step is followed by a wait in real time, mostly on the module's
// progress, before results are checked. Reading takes finished frames out of the module, so tests
// that read repeatedly add up or compare what comes each time. The constants below turn times into
// device ticks for these checks.
constexpr const char* kDemod = "/dev1234/demods/0/sample";
constexpr double kClockBase = 60e6;
// It is 100,000 whole periods of the tone, so a timestamp modulo kPeriodTicks gives the phase
// directly; a new start value must remain a multiple of the period.
constexpr uint64_t kClockStart = 600'000'000'000;  // far from 0, as a device clock is
constexpr double kRate = 10000.0;
// 60e6 ticks per second over 10,000 samples per second gives 6000 ticks between samples; it has to
// follow kClockBase and kRate.
constexpr uint64_t kSampleTicks = 6000;
constexpr double kTone = 10.0;
// 60e6 ticks per second at 10 Hz, which is 1000 samples per period.
constexpr uint64_t kPeriodTicks = 6'000'000;

class RecorderModuleTest : public test::SimServerFixture {
 protected:
  void SetUp() override {
    std::string home = "/tmp/vexal_recorder_XXXXXX";
    // mkdtemp replaces the X's in the string's own buffer, so home holds the real directory name
    // afterwards.
    ASSERT_NE(::mkdtemp(home.data()), nullptr);
    // Set before the session and the module are made, so that they find the temporary directory as
    // HOME from the start.
    home_ = std::make_unique<test::ScopedEnv>("HOME", home.c_str());
    start({"--knob", "stream_interval_ms=0", "--clock-start", std::to_string(kClockStart), "--knob", "tone=10.0,1.0"});
    control({{"cmd", "set"}, {"path", "/dev1234/demods/0/rate"}, {"value", kRate}});
    session_ = std::make_unique<ApiSession>();
    session_->openSession("127.0.0.1", port_, binmsgConnectionFactory(), QV_API_VERSION_6, "");
    module_ = makeModuleByName(*session_, "trigger");
  }
  void TearDown() override {
    // The session is released before the server fixture is torn down, and the HOME override goes
    // last, after everything that was created under it.
    session_.reset();
    SimServerFixture::TearDown();
    home_.reset();
  }

  // Names are given relative to the module's root, so "0/type" becomes "trigger/0/type".
  void setInt(const std::string& name, int64_t value) { session_->setModuleInt(module_, "trigger/" + name, value); }
  void setDouble(const std::string& name, double value) {
    session_->setModuleDouble(module_, "trigger/" + name, value);
  }
  void setString(const std::string& name, const std::string& value) {
    session_->setModuleString(module_, "trigger/" + name, value);
  }
  int64_t getInt(const std::string& name) { return session_->getModuleInt(module_, "trigger/" + name); }
  double getDouble(const std::string& name) { return session_->getModuleDouble(module_, "trigger/" + name); }
  std::string getString(const std::string& name) { return session_->getModuleString(module_, "trigger/" + name); }

  /// An edge trigger on x rising through 0, with short windows so that frames come quickly.
  void configureEdgeTrigger(int64_t count) {
    setString("device", "dev1234");
    // Less the 0.1 s margin that the recorder keeps, this leaves 0.2 s for a frame, enough for the
    // 0.15 s used in the retrigger test.
    setDouble("buffersize", 0.3);
    setString("0/triggernode", std::string(kDemod) + ".x");
    setInt("0/type", 1);
    setInt("0/edge", 1);
    setDouble("0/level", 0.0);
    // Half of the 100 ms between crossings, so that successive crossings can all trigger; the
    // default of 0.2 s is longer than a whole period.
    setDouble("0/holdoff/time", 0.05);
    setInt("0/count", count);
    session_->subscribeModule(module_, kDemod);
  }

  // One step is worth 100 samples at kRate, so advance(20) yields 2000. The call does not wait for
  // the module to take them in.
  void advance(int steps) { control({{"cmd", "advance"}, {"steps", steps}}); }
  /// Waits until the module has taken in everything the server sent: it is in the module's socket,
  /// and two whole steps of the module have run since.
  void takeIn() {
    ASSERT_TRUE(waitFor([&] { return sentEverything(); }, std::chrono::seconds(20)));
    test::letStepsPass(*session_, module_, "0/count", 2);
  }

  /// Waits until the condition holds, at most `limit`.
  template <typename Condition>
  static bool waitFor(Condition condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      // The deadline is looked at after the condition, so a condition that already holds returns
      // at once and is tried at least once even with a limit of 0.
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  /// Waits until the progress (completed frames of the count) reaches the value.
  bool progressReaches(double value) {
    // The small slack absorbs rounding, since a quotient such as 3 / 100 need not match the
    // literal exactly. With a count of 100, a value of 0.03 means three frames.
    return waitFor([&] { return session_->moduleProgress(module_) >= value - 1e-12; }, std::chrono::seconds(20));
  }

  // Takes the results over from the module, so a second call does not return the same finished
  // frames again. A grid that is still filling stays in the module and shows up in later reads
  // too.
  CoreNodeTree read() {
    CoreNodeTree tree;
    session_->readModuleInto(module_, tree);
    return tree;
  }
  static const qvData<CoreDemodSample>* demodNode(const CoreNodeTree& tree) {
    const auto found = tree.find(kDemod);
    // Null means that the node is absent or holds another type. The pointer refers into the tree,
    // so the caller must keep the tree in a variable for as long as it uses the node.
    return found == tree.end() ? nullptr : dynamic_cast<const qvData<CoreDemodSample>*>(found->second.get());
  }

  std::unique_ptr<test::ScopedEnv> home_;
  std::unique_ptr<ApiSession> session_;
  uint64_t module_ = 0;
};

TEST_F(RecorderModuleTest, ParametersHaveTheirTypesDefaultsAndAccess) {
  struct Parameter {
    const char* name;
    const char* type;
    double value;  // numbers
    const char* text;
    bool readOnly;
  };
  constexpr const char* d = "Double";
  constexpr const char* i = "Integer (64 bit)";
  constexpr const char* s = "String";
  constexpr const char* e = "Integer (enumerated)";  // integers with options in the parameter document
  const std::vector<Parameter> table{
      {"buffersize", d, 1.0, "", false},
      {"flags", i, 1, "", false},
      {"device", s, 0, "", false},
      {"clearhistory", i, 0, "", false},
      {"historylength", i, 100000, "", false},
      {"endless", i, 0, "", false},
      {"triggered", i, 0, "", true},
      {"forcetrigger", i, 0, "", false},
      {"awgcontrol", i, 0, "", false},
      {"0/triggernode", s, 0, "", false},
      {"0/path", s, 0, "", false},
      {"0/source", i, 2, "", false},
      {"0/type", i, 1, "", false},
      {"0/edge", e, 1, "", false},
      {"0/count", i, 1, "", false},
      {"0/level", d, 0.0, "", false},
      {"0/hysteresis", d, 0.0, "", false},
      {"0/findlevel", i, 0, "", false},
      {"0/holdoff/count", i, 0, "", false},
      {"0/holdoff/time", d, 0.2, "", false},
      {"0/delay", d, -0.001, "", false},
      {"0/duration", d, 0.01, "", false},
      {"0/bandwidth", d, 0.0, "", false},
      {"0/bits", i, 1, "", false},
      {"0/bitmask", i, 1, "", false},
      {"0/hwtrigsource", i, 4, "", false},
      {"0/retrigger", i, 0, "", false},
      {"0/pulse/min", d, 0.0, "", false},
      {"0/pulse/max", d, 0.001, "", false},
      {"0/eventcount/mode", e, 1, "", false},
      {"0/grid/mode", e, 0, "", false},
      {"0/grid/operation", e, 1, "", false},
      {"0/grid/cols", i, 512, "", false},
      {"0/grid/rows", i, 1, "", false},
      {"0/grid/repetitions", i, 1, "", false},
      {"0/grid/direction", e, 0, "", false},
  };
  ASSERT_EQ(table.size(), 36u);
  const boost::json::object listing =
      boost::json::parse(session_->listModuleNodesJSON(module_, "trigger", QV_LIST_NODES_RECURSIVE)).as_object();
  std::size_t ownParameters = 0;
  // Equal counts here, together with the lookup of each row below, mean that a parameter added to
  // the module without a row in the table fails the test. The save parameters are left out of the
  // count.
  for (const auto& entry : listing)
    if (!std::string(entry.key()).starts_with("trigger/save/")) ++ownParameters;
  EXPECT_EQ(ownParameters, table.size());
  for (const Parameter& p : table) {
    SCOPED_TRACE(p.name);
    const std::string path = std::string("trigger/") + p.name;
    ASSERT_TRUE(listing.contains(path));
    const boost::json::object& node = listing.at(path).as_object();
    EXPECT_EQ(node.at("Type").as_string(), p.type);
    EXPECT_EQ(node.at("Properties").as_string(), p.readOnly ? "Read" : "Read, Write");
    if (std::string(p.type) == s) {
      EXPECT_EQ(getString(p.name), p.text);
    } else {
      // Integers are read through the double getter as well, so that one value column serves both
      // kinds of number.
      EXPECT_EQ(getDouble(p.name), p.value);
    }
  }
  EXPECT_EQ(session_->getModuleString(module_, "trigger/save/filename"), "trigger");
  EXPECT_THROW(setInt("triggered", 1), QVException);
}

TEST_F(RecorderModuleTest, CreationNameFollowsTheClientNameAndTheDeprecatedCallSetsBufferAndFlags) {
  EXPECT_EQ(RecorderModule::moduleName(), "trigger");
  EXPECT_THROW(makeModuleByName(*session_, "record"), ApiNotFoundException);
  const uint64_t recorder = makeRecorderModule(*session_, 2.5, 8);
  EXPECT_EQ(session_->getModuleDouble(recorder, "trigger/buffersize"), 2.5);
  EXPECT_EQ(session_->getModuleInt(recorder, "trigger/flags"), 8);
  // At creation a size of 0.2 s is raised to 1 s, whereas setting the parameter later accepts
  // smaller sizes, down to the 0.1 s margin.
  const uint64_t short_ = makeRecorderModule(*session_, 0.2, 1);
  EXPECT_EQ(session_->getModuleDouble(short_, "trigger/buffersize"), 1.0);
}

TEST_F(RecorderModuleTest, BufferSizeFollowsDurationAndCutsDurationAndDelay) {
  test::LogCapture log;
  const std::string resized = "Updated the SW trigger buffer size automatically to ";
  setDouble("0/duration", 0.5);
  // 0.5 s fits into the buffer of 1 s, so nothing is resized and no message is logged.
  EXPECT_EQ(getDouble("buffersize"), 1.0);
  EXPECT_EQ(log.count(resized + "1s in order to match the requested recording time."), 0u);
  setDouble("0/duration", 2.0);
  // The new size agrees with 1.05 times the duration plus the 0.1 s margin: 2.0 * 1.05 + 0.1 =
  // 2.2.
  EXPECT_DOUBLE_EQ(getDouble("buffersize"), 2.2);
  EXPECT_TRUE(log.contains(Severity::status, resized + "2.2s in order to match the requested recording time."));
  setDouble("0/duration", 0.01);
  // The same sum gives only 0.1105 s for 10 ms, and an automatic resize does not go below 1 s.
  EXPECT_EQ(getDouble("buffersize"), 1.0);
  EXPECT_TRUE(log.contains(Severity::status, resized + "1s in order to match the requested recording time."));

  // Below the margin the buffer becomes the margin itself, 0.1 s. That leaves no room for a frame,
  // so delay and duration are both cut to 0.
  setDouble("buffersize", 0.05);
  EXPECT_EQ(getDouble("buffersize"), 0.1);
  EXPECT_EQ(getDouble("0/delay"), 0.0);
  EXPECT_EQ(getDouble("0/duration"), 0.0);

  // Puts usable values back after the cut, so that the next checks start from a known state.
  setDouble("buffersize", 1.0);
  setDouble("0/delay", -0.001);
  setDouble("0/duration", 0.01);
  setDouble("0/duration", 0.0);
  EXPECT_EQ(getDouble("0/duration"), 1e-6);
  EXPECT_TRUE(log.contains(Severity::warning, "Duration must not be smaller or equal zero. Will change it to 1 us."));

  setDouble("0/duration", 0.6);
  // Setting the buffer directly works the other way round from setting the duration: the size is
  // honoured and the frame gives way. 0.5 - 0.1 leaves 0.4 s for the duration, while the delay of
  // -1 ms still fits and stays.
  setDouble("buffersize", 0.5);
  EXPECT_DOUBLE_EQ(getDouble("0/duration"), 0.4);
  EXPECT_EQ(getDouble("0/delay"), -0.001);
}

TEST_F(RecorderModuleTest, CorrectedParametersAndRequests) {
  setInt("0/grid/cols", 0);
  EXPECT_EQ(getInt("0/grid/cols"), 1);
  setInt("0/grid/rows", -4);
  EXPECT_EQ(getInt("0/grid/rows"), 1);
  setInt("0/grid/repetitions", 0);
  EXPECT_EQ(getInt("0/grid/repetitions"), 1);
  // The parameter acts as a request and not as a state: it reads 0 again right after being set.
  setInt("forcetrigger", 1);
  EXPECT_EQ(getInt("forcetrigger"), 0);
}

TEST_F(RecorderModuleTest, TriggerNodeMustBeAbsoluteAndLegacyPathNeedsTheDevice) {
  const auto failure = [&](auto set) {
    set();
    // The setter itself returns normally; the error surfaces in the next call on the module. That
    // is why set() runs outside thrownText and an unrelated getter collects the exception.
    return test::thrownText<QVException>([&] { getInt("0/type"); });
  };
  EXPECT_EQ(failure([&] { setString("0/triggernode", "dev1/demods/0/sample.r"); }),
            "The parameter 'trigger/0/triggernode' must be an absolute path.");
  // A trigger node takes precedence over the legacy path, so it must be emptied before the path is
  // looked at.
  setString("0/triggernode", "");
  EXPECT_EQ(failure([&] { setString("0/path", "demods/0/sample"); }),
            "Device has not been set. The parameter 'trigger/device' must be set to a device ID in order for the "
            "recorder module to work.");
  test::LogCapture log;
  setString("device", "dev1234");
  EXPECT_NO_THROW(setString("0/path", "demods/1/sample"));
  // Setting without an exception proves little, since errors arrive one call later; this getter
  // would deliver one.
  EXPECT_NO_THROW(getInt("0/type"));
  // Upper case is accepted because the path is brought to lower case when it is resolved.
  setString("0/triggernode", "/DEV1234/DEMODS/0/SAMPLE.R");
  EXPECT_NO_THROW(getInt("0/type"));
}

TEST_F(RecorderModuleTest, EveryTriggerBecomesOneFrameOfTheDurationAroundIt) {
  configureEdgeTrigger(3);
  session_->executeModule(module_);
  advance(60);  // 600 ms: rising crossings at 75, 175, ... ms
  ASSERT_TRUE(waitFor([&] { return session_->moduleFinished(module_); }, std::chrono::seconds(10)));
  // Six crossings were sent, but the count of 3 ends the recording, and the progress stands at 3
  // of 3.
  EXPECT_EQ(session_->moduleProgress(module_), 1.0);
  const CoreNodeTree tree = read();
  const auto* node = demodNode(tree);
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->chunks().size(), 3u);
  uint64_t number = 0;
  for (const auto& chunk : node->chunks()) {
    SCOPED_TRACE(number);
    // Rising through 0 three quarters into a period of the tone.
    const uint64_t phase = (chunk->trigger() % kPeriodTicks);
    // The trigger may be off the crossing by at most one sample period.
    EXPECT_NEAR(static_cast<double>(phase), 0.75 * kPeriodTicks, kSampleTicks);
    const uint64_t start = chunk->trigger() - 60'000;  // delay -1 ms
    const uint64_t end = start + 600'000;              // duration 10 ms
    ASSERT_FALSE(chunk->samples.empty());
    // The frame has to cover the window from start to end completely, with no more than one sample
    // period beyond it on either side.
    EXPECT_LE(chunk->samples.front().timestamp, start);
    EXPECT_GE(chunk->samples.front().timestamp + kSampleTicks, start);
    EXPECT_GE(chunk->samples.back().timestamp, end);
    EXPECT_LE(chunk->samples.back().timestamp, end + kSampleTicks);
    EXPECT_EQ(chunk->header->trigger_number, number);
    EXPECT_TRUE(chunk->header->isFinished());
    ++number;
  }
  // A read after finishing empties the history.
  const CoreNodeTree again = read();
  const auto* empty = demodNode(again);
  EXPECT_TRUE(empty == nullptr || empty->chunks().empty());
}

TEST_F(RecorderModuleTest, RetriggeredFramesOfOnePassJoinTheFirst) {
  configureEdgeTrigger(100);
  setInt("0/retrigger", 1);
  setDouble("0/duration", 0.15);  // frames 100 ms apart overlap
  session_->executeModule(module_);
  advance(40);
  // 400 ms of data hold crossings at 75, 175, 275 and 375 ms. Progress counts all four triggers, 4
  // of 100, even though their frames are joined.
  ASSERT_TRUE(progressReaches(0.04));
  const CoreNodeTree tree = read();
  const auto* node = demodNode(tree);
  ASSERT_NE(node, nullptr);
  ASSERT_GE(node->chunks().size(), 1u);
  uint64_t samples = 0;
  for (const auto& chunk : node->chunks()) {
    // A gap of exactly one sample period shows that joining neither repeats nor drops samples
    // where the frames overlap.
    for (std::size_t k = 1; k < chunk->samples.size(); ++k)
      EXPECT_EQ(chunk->samples[k].timestamp - chunk->samples[k - 1].timestamp, kSampleTicks);
    samples += chunk->samples.size();
  }
  // Four triggers; without joining they would give four frames of 1500 samples each.
  EXPECT_LT(node->chunks().size(), 4u);
  // The 400 ms sent contain just 4000 samples, so a result that repeated the overlaps would stand
  // out.
  EXPECT_LT(samples, 4u * 1500u);
}

TEST_F(RecorderModuleTest, HistoryLengthKeepsTheNewestTriggersOfAPass) {
  configureEdgeTrigger(100);
  setInt("historylength", 1);
  // Wide enough for the whole second of data sent below, so that the ten crossings can fall into a
  // single pass.
  setDouble("buffersize", 1.5);
  session_->executeModule(module_);
  advance(100);  // ten crossings within one window
  ASSERT_TRUE(progressReaches(0.01));
  const CoreNodeTree tree = read();
  const auto* node = demodNode(tree);
  ASSERT_NE(node, nullptr);
  // One pass keeps only its newest trigger; should the burst straddle two passes, each keeps its own.
  ASSERT_GE(node->chunks().size(), 1u);
  ASSERT_LE(node->chunks().size(), 2u);
  // The last crossing within the first second lies at 975 ms, that is 58,500,000 ticks after the
  // start.
  EXPECT_NEAR(static_cast<double>(node->chunks().back()->trigger() - kClockStart), 0.975 * kClockBase, kSampleTicks);
}

TEST_F(RecorderModuleTest, ReadsEmptyTheHistoryAndRawNodesAreNotRecorded) {
  configureEdgeTrigger(100);
  // A setting sends only its changes: the recorder records streams only.
  EXPECT_EQ(test::thrownText<QVException>([&] { session_->subscribeModule(module_, "/dev1234/raw/system/sampleclk"); }),
            "Subscription to /dev1234/raw/system/sampleclk rejected by the trigger module: It takes only nodes that "
            "the data server streams; a setting sends nothing but its changes.");
  session_->executeModule(module_);
  // Changes the refused setting while the recorder runs; the read below must show no trace of it.
  control({{"cmd", "set"}, {"path", "/dev1234/raw/system/sampleclk"}, {"value", 1.2e9}});
  advance(30);  // crossings at 75, 175 and 275 ms
  ASSERT_TRUE(progressReaches(0.03));
  const CoreNodeTree first = read();
  EXPECT_EQ(first.count("/dev1234/raw/system/sampleclk"), 0u);
  ASSERT_NE(demodNode(first), nullptr);
  EXPECT_EQ(demodNode(first)->chunks().size(), 3u);
  // The flag falls back once a window passes without a trigger; the pass that completed the frames may
  // still be publishing its own.
  EXPECT_TRUE(
      waitFor([&] { return session_->getModuleInt(module_, "trigger/triggered") == 0; }, std::chrono::seconds(20)));
  const CoreNodeTree second = read();
  EXPECT_TRUE(demodNode(second) == nullptr || demodNode(second)->chunks().empty());
  advance(10);
  // Progress goes on counting frames that were already read: three from before plus the crossing
  // at 375 ms.
  ASSERT_TRUE(progressReaches(0.04));
  const CoreNodeTree third = read();
  ASSERT_NE(demodNode(third), nullptr);
  ASSERT_EQ(demodNode(third)->chunks().size(), 1u);
  // Numbers start at 0 and reading does not restart them, so the fourth trigger is number 3.
  EXPECT_EQ(demodNode(third)->chunks().front()->header->trigger_number, 3u);
}

TEST_F(RecorderModuleTest, GridRowsFillOneGridThatReadsKeepUntilItCompletes) {
  // In grid mode the count is in whole grids. With one grid of four rows, two filled rows give a
  // progress of 0.5.
  configureEdgeTrigger(1);
  setInt("0/grid/mode", 1);
  setInt("0/grid/rows", 4);
  setInt("0/grid/cols", 20);
  session_->executeModule(module_);
  advance(20);  // rows 0 and 1
  ASSERT_TRUE(progressReaches(0.5));
  const CoreNodeTree first = read();
  ASSERT_NE(demodNode(first), nullptr);
  ASSERT_EQ(demodNode(first)->chunks().size(), 1u);
  const auto& open = *demodNode(first)->chunks().front();
  // An unfinished grid already has its full size of 4 * 20 samples, including the rows that are
  // not filled yet.
  EXPECT_EQ(open.samples.size(), 80u);
  EXPECT_FALSE(open.header->isFinished());
  EXPECT_EQ(open.header->grid_rows, 4u);
  EXPECT_EQ(open.header->grid_columns, 20u);
  // Rows are counted from 0, so 1 is the second row, the latest one filled.
  EXPECT_EQ(open.header->history_active_row, 1u);
  EXPECT_DOUBLE_EQ(session_->moduleProgress(module_), 0.5);
  // Reading the open grid neither ends nor restarts it; the later rows go into the same grid.
  EXPECT_FALSE(session_->moduleFinished(module_));

  advance(30);  // rows 2 and 3, then the fifth trigger completes the grid
  ASSERT_TRUE(waitFor([&] { return session_->moduleFinished(module_); }, std::chrono::seconds(10)));
  const CoreNodeTree second = read();
  ASSERT_NE(demodNode(second), nullptr);
  ASSERT_EQ(demodNode(second)->chunks().size(), 1u);
  const auto& grid = *demodNode(second)->chunks().front();
  EXPECT_TRUE(grid.header->isFinished());
  EXPECT_EQ(grid.header->trigger_number, 0u);
  // Column k of every row holds the sample nearest to the same time after its trigger: x rises
  // through 0 at the trigger, so the rows agree.
  ASSERT_EQ(grid.samples.size(), 80u);
  // Samples are stored row by row, so row r starts at r * 20. With an amplitude of 1, a 10 Hz tone
  // changes by at most about 0.0063 in one sample period, so 0.01 tolerates a row that is one
  // sample off.
  for (std::size_t k = 0; k < 20; ++k)
    for (std::size_t r = 1; r < 4; ++r) EXPECT_NEAR(grid.samples[r * 20 + k].x, grid.samples[k].x, 0.01);
  EXPECT_EQ(session_->moduleProgress(module_), 1.0);
}

TEST_F(RecorderModuleTest, ContinuousRecordingMovesAllDataIntoTheResults) {
  setString("device", "dev1234");
  setDouble("buffersize", 0.3);
  // Type 0 waits for no trigger; together with endless it passes the whole stream on.
  setInt("0/type", 0);
  setInt("endless", 1);
  session_->subscribeModule(module_, kDemod);
  session_->executeModule(module_);
  advance(20);
  std::vector<uint64_t> stamps;
  // Adds the stamps of each read to the earlier ones, because a read hands over just what has
  // arrived since the one before. It reports true once the first 20 steps, 2000 samples, are
  // complete.
  const auto collect = [&] {
    const CoreNodeTree tree = read();
    if (const auto* node = demodNode(tree)) {
      for (const auto& chunk : node->chunks()) {
        EXPECT_TRUE(chunk->header->isFinished());
        for (const auto& sample : chunk->samples) stamps.push_back(sample.timestamp);
      }
    }
    return stamps.size() >= 2000;
  };
  ASSERT_TRUE(waitFor(collect, std::chrono::seconds(20)));
  advance(20);
  // collect() stands first so that each poll reads again; its own threshold of 2000 is already
  // met, hence the second comparison.
  ASSERT_TRUE(waitFor([&] { return collect() && stamps.size() >= 4000; }, std::chrono::seconds(20)));
  ASSERT_EQ(stamps.size(), 4000u);
  // The check also runs across chunk borders and across the two clock advances, so a sample lost
  // or repeated between reads would fail it.
  for (std::size_t k = 1; k < stamps.size(); ++k) EXPECT_EQ(stamps[k] - stamps[k - 1], kSampleTicks);
}

TEST_F(RecorderModuleTest, ForcedTriggerCutsAFrameAtTheNewestData) {
  setString("device", "dev1234");
  setDouble("buffersize", 0.3);
  // With a count of 10, each forced frame adds 0.1 to the progress.
  setInt("0/count", 10);
  session_->subscribeModule(module_, kDemod);  // no trigger node: nothing triggers by itself
  session_->executeModule(module_);
  advance(5);
  session_->triggerModule(module_);
  // Brings data after the request, so that the frame of 10 ms following the trigger can be filled.
  advance(5);
  // Waiting for the first frame before forcing again keeps the two requests apart, so that two
  // frames result.
  ASSERT_TRUE(progressReaches(0.1));
  setInt("forcetrigger", 1);
  EXPECT_EQ(getInt("forcetrigger"), 0);
  advance(5);
  ASSERT_TRUE(progressReaches(0.2));
  const CoreNodeTree tree = read();
  ASSERT_NE(demodNode(tree), nullptr);
  const auto& chunks = demodNode(tree)->chunks();
  ASSERT_EQ(chunks.size(), 2u);
  // Each at the newest sample the module had when it was asked for.
  for (const auto& chunk : chunks) {
    // A forced trigger takes the time of a real sample, so its distance from the clock's start is
    // a multiple of 6000 ticks.
    EXPECT_EQ((chunk->trigger() - kClockStart) % kSampleTicks, 0u);
    // Fifteen steps of 600,000 ticks were sent in all, so no trigger can be later than this.
    EXPECT_LE(chunk->trigger(), kClockStart + 9'000'000);
  }
  EXPECT_LT(chunks.front()->trigger(), chunks.back()->trigger());
}

TEST_F(RecorderModuleTest, ContinuousGridsGetOneFrameEveryFrameLength) {
  setString("device", "dev1234");
  setDouble("buffersize", 0.3);
  setInt("0/type", 0);
  setInt("0/grid/mode", 1);
  // The default duration of 10 ms is 600,000 ticks, which makes 100 columns of 6000 ticks, one
  // sample period each.
  setInt("0/grid/cols", 100);
  // Large enough that the recording does not end by itself; eight completed grids then show as
  // 0.008.
  setInt("0/count", 1000);
  session_->subscribeModule(module_, kDemod);
  session_->executeModule(module_);
  advance(1);
  // The frame clock starts with the first data; the next ten steps come as data of their own.
  takeIn();
  advance(10);  // one frame per 10 ms of data after the clock started
  ASSERT_TRUE(progressReaches(0.008));
  takeIn();
  const CoreNodeTree tree = read();
  ASSERT_NE(demodNode(tree), nullptr);
  // Rows of one row each: every frame completes the grid before it.
  const std::size_t frames = demodNode(tree)->chunks().size();
  // Ten steps of 10 ms give at most ten frames of 10 ms. The lower bound leaves room for the
  // newest ones, which may still be pending at the read.
  EXPECT_GE(frames, 8u);
  EXPECT_LE(frames, 10u);
}

TEST_F(RecorderModuleTest, FindLevelSetsLevelAndHysteresis) {
  configureEdgeTrigger(100);
  // Deliberately away from the tone's centre, so that a search which did nothing would fail the
  // check on the level.
  setDouble("0/level", 0.7);
  setInt("0/findlevel", 1);
  session_->executeModule(module_);
  advance(40);
  // The parameter falls back to 0 when the search is done, so level and hysteresis are read after
  // that.
  ASSERT_TRUE(waitFor([&] { return getInt("0/findlevel") == 0; }, std::chrono::seconds(10)));
  EXPECT_NEAR(getDouble("0/level"), 0.0, 0.1);
  EXPECT_GT(getDouble("0/hysteresis"), 0.0);
}

}  // namespace
}  // namespace vexal
