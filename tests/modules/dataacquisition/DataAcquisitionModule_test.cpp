// The data acquisition module made by name through an API session against the simulated data
// server, which streams in real time: its parameters and their reactions, the device it reads, and
// grids of a continuous acquisition.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "connection/ClientConnection.h"
#include "foundation/Exceptions.h"
#include "modules/kinds/ModuleKinds.h"
#include "nodes/qvData.h"
#include "session/ApiSession.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/SimServerFixture.h"

namespace vexal {
namespace {

using logging::Severity;

// Drives one data acquisition module through an ApiSession against a simulated server process.
// SetUp starts the server, then opens the session on its port and makes the module, so session_
// and module_ are ready in each test. The tests set parameters by path, read them back to see what
// the module made of them, and, where they record, subscribe a signal, execute and read a
// CoreNodeTree. Table tests release module_ and make a new one per case, so no setting carries
// over.
class DataAcquisitionModuleTest : public test::SimServerFixture {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable string and
    // not a literal.
    std::string home = "/tmp/vexal_daq_XXXXXX";
    ASSERT_NE(::mkdtemp(home.data()), nullptr);
    home_ = std::make_unique<test::ScopedEnv>("HOME", home.c_str());
    // Streams in real time, as the module expects of an instrument.
    start({"--devices", "dev1234"});
    session_ = std::make_unique<ApiSession>();
    // port_ is known only once start() has run, so the server has to come first.
    session_->openSession("127.0.0.1", port_, binmsgConnectionFactory(), QV_API_VERSION_6, "");
    module_ = makeModuleByName(*session_, "dataAcquisitionModule");
  }
  void TearDown() override {
    // The session goes while its server still runs, then the base class ends the server, and HOME
    // is given back last: the reverse of SetUp.
    session_.reset();
    SimServerFixture::TearDown();
    home_.reset();
  }

  // A set that was refused can show up as an exception from the next call, so these reads also
  // serve to bring out the failure of the set before them.
  double getDouble(const std::string& path) { return session_->getModuleDouble(module_, path); }
  int64_t getInt(const std::string& path) { return session_->getModuleInt(module_, path); }

  // Polls every 5 ms until the condition holds. The condition is tested before the clock, so one
  // that already holds succeeds even with a limit of zero, and a slow condition can run past the
  // limit. The steady clock keeps changes of the system time out of the wait.
  template <typename Condition>
  bool waitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::unique_ptr<ApiSession> session_;
  // Handle of the current module within session_; table tests overwrite it, so read it anew after
  // each case.
  uint64_t module_ = 0;
  // Constructed with the fixture, before SetUp makes the module.
  test::LogCapture logs_;

 private:
  // Held by pointer so that SetUp can set the variable and TearDown can restore it at a chosen
  // point.
  std::unique_ptr<test::ScopedEnv> home_;
};

TEST_F(DataAcquisitionModuleTest, AFreshModuleReportsItsDefaults) {
  // Integer parameters are listed as doubles too, since getDouble reads both kinds. The buffer
  // size of 1.0 s is the value before any set; a set of the duration brings it to 0.2 s, one
  // period of the 5 Hz refresh rate.
  const std::vector<std::pair<const char*, double>> expected{{"grid/mode", 4},
                                                             {"grid/cols", 512},
                                                             {"duration", 0.01},
                                                             {"delay", -0.001},
                                                             {"holdoff/time", 0.2},
                                                             {"pulse/max", 0.001},
                                                             {"spectrum/frequencyspan", 13000},
                                                             {"spectrum/overlapped", 1},
                                                             {"fft/window", 1},
                                                             {"flags", 8},
                                                             {"historylength", 100000},
                                                             {"buffersize", 1.0},
                                                             {"buffercount", 2},
                                                             {"grid/rows", 1},
                                                             {"type", 1},
                                                             {"edge", 1},
                                                             {"count", 1},
                                                             {"refreshrate", 5.0},
                                                             {"enable", 0}};
  for (const auto& [path, value] : expected) EXPECT_DOUBLE_EQ(getDouble(path), value) << path;
  // A module that was not executed yet counts as finished.
  EXPECT_TRUE(session_->moduleFinished(module_));
}

// One set and the values and log line it leads to.
struct Reaction {
  const char* name;
  // Applied in this order. The alternative held by the variant picks the integer or the double
  // setter, which is why the table spells out int64_t.
  std::vector<std::pair<const char*, std::variant<int64_t, double>>> sets;
  // Read back after the last set, so a value may be the joint result of several sets.
  std::vector<std::pair<const char*, double>> expected;
  // Each line has to be present; further lines in the log do not fail the case.
  std::vector<std::pair<Severity, std::string>> logs;
};

TEST_F(DataAcquisitionModuleTest, ParameterReactionsTable) {
  const std::string updated = "Updated the Data Acquisition Module buffer size automatically to ";
  // Flag 8 is added to what is set: 0 reads back as 8, 1 as 9, 3 as 11. At 200 Hz a period is
  // 0.005 s, so the 0.1 s minimum buffer applies. A duration of 1.0 s takes 1.0 / 0.2 + 2 = 7
  // buffers. Two buffers of 0.2 s allow (2 - 1) * 0.2 - 0.1 = 0.1 s: a window of 0.09 + 0.02 =
  // 0.11 s is too long by 0.01 s, so the delay becomes 0.08.
  const std::vector<Reaction> reactions{
      {"flags 1 adds detect and warns of fill",
       {{"flags", int64_t{1}}},
       {{"flags", 9}},
       {{Severity::warning, "Flag 'fill' (1) is not supported by dataAcquisitionModule and will be ignored."}}},
      {"flags 0 becomes 8", {{"flags", int64_t{0}}}, {{"flags", 8}}, {}},
      {"flags 3 warns twice",
       {{"flags", int64_t{3}}},
       {{"flags", 11}},
       {{Severity::warning, "Flag 'align' (2) is not supported by dataAcquisitionModule and will be ignored."},
        {Severity::warning, "Flag 'fill' (1) is not supported by dataAcquisitionModule and will be ignored."}}},
      {"refresh rate clamps to 200 Hz and the buffer to 0.1 s",
       {{"refreshrate", 1000.0}},
       {{"refreshrate", 200}, {"buffersize", 0.1}},
       {{Severity::warning,
         "A refresh rate larger than 200.0 Hz is not beneficial due to large processing load. Will clamp refresh "
         "rate."},
        {Severity::status, updated + "0.1s in order to match the requested recording time."}}},
      {"a long duration needs seven buffers",
       {{"duration", 1.0}},
       {{"buffersize", 0.2}, {"buffercount", 7}, {"duration", 1.0}},
       {{Severity::status, updated + "0.2s in order to match the requested recording time."}}},
      {"a short duration keeps two buffers", {{"duration", 0.02}}, {{"buffersize", 0.2}, {"buffercount", 2}}, {}},
      // Two buffers of 0.2 s hold back 0.1 s beyond the minimum buffer.
      {"a delay beyond the buffers is moved back",
       {{"duration", 0.02}, {"delay", -0.5}},
       {{"delay", -0.1}, {"duration", 0.02}, {"buffercount", 2}},
       {}},
      {"a window beyond the buffers shortens the duration",
       {{"duration", 0.02}, {"delay", 0.09}},
       {{"delay", 0.08}, {"duration", 0.02}},
       {{Severity::status, "Readjustment of duration 0.1 0.11"}}},
      {"a narrow span lowers the refresh rate", {{"spectrum/frequencyspan", 2.0}}, {{"refreshrate", 1.0}}, {}},
      {"waterfall forces row repetition", {{"grid/waterfall", int64_t{1}}}, {{"grid/rowrepetition", 1}}, {}},
      {"rows below 1 clamp to 1", {{"grid/rows", int64_t{0}}}, {{"grid/rows", 1}}, {}},
      {"columns below 2 clamp to 2", {{"grid/cols", int64_t{1}}}, {{"grid/cols", 2}}, {}},
      {"hysteresis sets its offsets without complaint", {{"hysteresis", 0.25}}, {{"hysteresis", 0.25}}, {}},
      {"force trigger goes back to 0", {{"forcetrigger", int64_t{1}}}, {{"forcetrigger", 0}}, {}},
  };
  for (const Reaction& r : reactions) {
    SCOPED_TRACE(r.name);
    // Clamped values and grown buffers of one case would change the outcome of the next. The old
    // handle is released before it is overwritten.
    session_->releaseModule(module_);
    module_ = makeModuleByName(*session_, "dataAcquisitionModule");
    // Begun after the module is made, so it holds what the sets of this case lead to.
    test::LogCapture logs;
    for (const auto& [path, value] : r.sets) {
      if (std::holds_alternative<int64_t>(value))
        session_->setModuleInt(module_, path, std::get<int64_t>(value));
      else
        session_->setModuleDouble(module_, path, std::get<double>(value));
    }
    // The tolerance allows for rounding where a value such as 0.1 or 0.08 is computed and not
    // stored as given.
    for (const auto& [path, value] : r.expected) EXPECT_NEAR(getDouble(path), value, 1e-12) << path;
    for (const auto& [severity, text] : r.logs) EXPECT_TRUE(logs.contains(severity, text)) << text;
  }
}

TEST_F(DataAcquisitionModuleTest, RecordingTimesThatAreNoNumberOrHugeGiveAClearOutcomeAndBoundedBuffers) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The most buffers a node keeps (100,000 of 0.2 s at the default refresh rate) hold this much
  // beyond the minimum buffer.
  constexpr double kLongest = 99'999 * 0.2 - 0.1;
  // The last three members are expected after the set, also when it is refused: then the defaults
  // stay. 1000 s takes 1000 / 0.2 + 2 = 5002 buffers, and minus infinity ends at the shortest
  // duration, 512 columns of one tick. For a delay alone the buffers keep their 1.0 s, so two of
  // them allow 1.0 - 0.1 = 0.9 s: the delay ends at 0.9 - 0.01 = 0.89 or at -0.9.
  const struct {
    const char* path;
    double value;
    const char* error;  // the failure of the next call, or null
    double delay;
    double duration;
    int64_t buffers;
  } cases[] = {
      {"duration", kNaN, "Module parameter dataAcquisitionModule/duration must be a number.", -0.001, 0.01, 2},
      {"delay", kNaN, "Module parameter dataAcquisitionModule/delay must be a number.", -0.001, 0.01, 2},
      {"duration", kInf, nullptr, -0.001, kLongest, 100'000},
      {"duration", 1e300, nullptr, -0.001, kLongest, 100'000},
      {"duration", 1e6, nullptr, -0.001, kLongest, 100'000},
      {"duration", 1000.0, nullptr, -0.001, 1000.0, 5'002},
      {"duration", -kInf, nullptr, -0.001, 512 / 60e6, 2},
      // A delay alone leaves the buffers as they are and is kept within them.
      {"delay", kInf, nullptr, 0.89, 0.01, 2},
      {"delay", -1e300, nullptr, -0.9, 0.01, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.value));
    session_->releaseModule(module_);
    module_ = makeModuleByName(*session_, "dataAcquisitionModule");
    session_->setModuleString(module_, "device", "dev1234");
    // In the default exact mode, arriving data would set the duration anew from the sample
    // spacing, and the buffer count checked after the recording would no longer follow from the
    // case.
    session_->setModuleInt(module_, "grid/mode", 2);
    session_->setModuleDouble(module_, c.path, c.value);
    try {
      // The set itself may return normally; this read is the next call, which raises its failure.
      getDouble(c.path);
      EXPECT_EQ(c.error, nullptr) << "the value was taken";
    } catch (const QVException& e) {
      // Stops here when no failure was expected, as the search below must not be given a null
      // pointer.
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    // The failure was raised once above, so these reads go through and show the values in effect.
    EXPECT_NEAR(getDouble("delay"), c.delay, 1e-9);
    // Relative for long durations: at 19999.7 s the tolerance is about 2e-5 s, below one second it
    // is 1e-9 s.
    EXPECT_NEAR(getDouble("duration"), c.duration, 1e-9 * std::max(1.0, c.duration));
    EXPECT_EQ(getInt("buffercount"), c.buffers);
    // The module records on these settings: each read is served after steps that took data in.
    session_->subscribeModule(module_, "/dev1234/demods/0/sample.x");
    session_->executeModule(module_);
    // No grid is expected here, as nothing waits for a trigger; what counts is that reading does
    // not fail while recording.
    for (int read = 0; read < 2; ++read) {
      CoreNodeTree tree;
      EXPECT_NO_THROW(session_->readModuleInto(module_, tree));
    }
    // Taking in data has not changed the number of buffers.
    EXPECT_EQ(getInt("buffercount"), c.buffers);
  }
}

TEST_F(DataAcquisitionModuleTest, DeviceSelectionReadsTheTimeBaseAndRefusesIllFormedIds) {
  session_->setModuleString(module_, "device", "dev1234");
  session_->setModuleInt(module_, "grid/mode", 2);
  // 1e-6 s is just 60 ticks at 60 MHz, too few for the 512 default columns.
  session_->setModuleDouble(module_, "duration", 1e-6);
  // 512 columns need at least 512 ticks of 1/60 MHz.
  EXPECT_DOUBLE_EQ(getDouble("duration"), 512 / 60e6);
  EXPECT_TRUE(logs_.contains(Severity::warning,
                             "Duration must not be smaller or equal to zero and must be at least the device time "
                             "base times the number of grid columns. Will change it to 8.53333e-06"));
  // One id lacks the dev prefix, the other has it but no number after it.
  for (const char* id : {"abc", "device1"}) {
    try {
      session_->setModuleString(module_, "device", id);
      // The refusal may come from the set or from this next call, so both stand in the try block.
      getDouble("duration");
      ADD_FAILURE() << id << " was taken";
    } catch (const QVException& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("Device serial '") + id + "' is ill formed"), std::string::npos)
          << e.what();
    }
  }
}

TEST_F(DataAcquisitionModuleTest, ContinuousModeFillsGridsWithEvenlySpacedColumns) {
  // Set on the server before the module subscribes, so the stream has this rate from the start of
  // the recording.
  control({{"cmd", "set"}, {"path", "/dev1234/demods/0/rate"}, {"value", 1000.0}});
  session_->setModuleString(module_, "device", "dev1234");
  session_->setModuleInt(module_, "type", 0);
  session_->setModuleInt(module_, "grid/cols", 50);
  session_->setModuleInt(module_, "grid/rows", 2);
  // 0.05 s over 50 columns is 1 ms per column, the spacing of samples at 1 kSa/s.
  session_->setModuleDouble(module_, "duration", 0.05);
  // Ends the continuous acquisition after one grid; without an end the wait below would run into
  // its limit.
  session_->setModuleInt(module_, "count", 1);
  session_->subscribeModule(module_, "/dev1234/demods/0/sample.x");
  session_->executeModule(module_);
  ASSERT_TRUE(waitFor([&] { return session_->moduleFinished(module_); }));
  CoreNodeTree tree;
  session_->readModuleInto(module_, tree);
  const auto found = tree.find("/dev1234/demods/0/sample.x");
  ASSERT_NE(found, tree.end());
  // A node of another value type makes the cast throw, which fails the test.
  auto& node = dynamic_cast<qvData<CoreDouble>&>(*found->second);
  ASSERT_GE(node.chunkCount(), 1u);
  const auto& chunk = *node.chunks().front();
  // 2 rows of 50 columns lie one after the other in a single vector.
  ASSERT_EQ(chunk.samples.size(), 100u);
  EXPECT_EQ(chunk.header->grid_rows, 2u);
  EXPECT_EQ(chunk.header->grid_columns, 50u);
  EXPECT_TRUE(chunk.header->isFinished());
  // One column per sample of the 1 kSa/s stream: 60000 ticks apart.
  EXPECT_NEAR(chunk.header->grid_col_delta, 0.001, 1e-12);
  // Stops at 50 to compare neighbours within the first row alone.
  for (size_t i = 1; i < 50; ++i) EXPECT_EQ(chunk.samples[i].timestamp - chunk.samples[i - 1].timestamp, 60000u) << i;
  EXPECT_FALSE(std::isnan(chunk.samples[0].value));
}

// In exact grid mode the module sets the duration from the sample spacing once data arrive (20
// columns at 10 kSa/s: 2 ms instead of the default 10 ms); rows scheduled before that must not reach
// the grid, so that the rows of a continuous acquisition abut from the first one on.
TEST_F(DataAcquisitionModuleTest, ContinuousExactModeRowsAbutFromTheFirstRow) {
  control({{"cmd", "set"}, {"path", "/dev1234/demods/0/rate"}, {"value", 10000.0}});
  session_->setModuleString(module_, "device", "dev1234");
  session_->setModuleInt(module_, "type", 0);
  // The duration is left unset on purpose: 20 columns at 0.1 ms have to turn the default 0.01 s
  // into 0.002 s.
  session_->setModuleInt(module_, "grid/cols", 20);
  session_->setModuleInt(module_, "grid/rows", 5);
  session_->setModuleInt(module_, "count", 1);
  session_->subscribeModule(module_, "/dev1234/demods/0/sample.x");
  session_->executeModule(module_);
  ASSERT_TRUE(waitFor([&] { return session_->moduleFinished(module_); }));
  // Read after the module has finished, since the duration changes only once data have arrived.
  EXPECT_NEAR(getDouble("duration"), 0.002, 1e-12);
  CoreNodeTree tree;
  session_->readModuleInto(module_, tree);
  const auto found = tree.find("/dev1234/demods/0/sample.x");
  ASSERT_NE(found, tree.end());
  auto& node = dynamic_cast<qvData<CoreDouble>&>(*found->second);
  ASSERT_GE(node.chunkCount(), 1u);
  const auto& chunk = *node.chunks().front();
  // 5 rows of 20 columns; the loop below walks across the row ends as well.
  ASSERT_EQ(chunk.samples.size(), 100u);
  EXPECT_TRUE(chunk.header->isFinished());
  // 6000 ticks of 1/60 MHz per sample, within a row and from the last column of a row to the first
  // of the next.
  for (size_t i = 1; i < chunk.samples.size(); ++i)
    EXPECT_EQ(chunk.samples[i].timestamp - chunk.samples[i - 1].timestamp, 6000u)
        << "column " << i % 20 << " of row " << i / 20;
}

}  // namespace
}  // namespace vexal
