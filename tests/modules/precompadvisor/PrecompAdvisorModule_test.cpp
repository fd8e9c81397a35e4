// The precompensation advisor made by name through an API session on the simulated data server: its
// waves after creation, the snapping and latency of its stages, the user wave, the device's sample
// clock, AWG waveforms loaded through their descriptors, and malformed descriptors.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "modules/framework/support/ModuleSessionFixture.h"
#include "modules/kinds/ModuleKinds.h"
#include "nodes/qvData.h"
#include "nodes/records/CoreVectorData.h"
#include "nodes/records/CoreWaves.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/ModuleSteps.h"

namespace vexal {
namespace {

using logging::Severity;
using test::LogCapture;
using testing::eventually;

// Sampling rate the advisor reports until it follows a device. The expected times below are whole
// sample counts divided by it, so one sample is about 0.417 ns.
constexpr double kFs = 2.4e9;
constexpr const char* kModule = "precompensationAdvisor";

/// The signals of a result wave.
struct Signals {
  // Sample times in seconds; grid, x and y hold one element per sample.
  std::vector<double> grid;
  std::vector<double> x;
  std::vector<double> y;
};

// Creates a new advisor for each test and does not execute it: the tests rely on the module
// reacting to its settings right after creation. Sets are handled on the module's own thread, so
// results are mostly polled with eventually.
class PrecompAdvisorTest : public test::ModuleSessionFixture {
 protected:
  void SetUp() override {
    ModuleSessionFixture::SetUp();
    advisor_ = makeModuleByName(*session_, kModule);
  }

  double value(const std::string& name) { return session_->getModuleDouble(advisor_, name); }
  int64_t integer(const std::string& name) { return session_->getModuleInt(advisor_, name); }

  // Reads the last published value of one output wave. A node of another type gives empty signals,
  // which a size check then reports.
  Signals wave(const std::string& name) {
    const CoreNodeTree tree = session_->getModuleTree(advisor_, std::string(kModule) + "/wave/output/" + name);
    const auto* node = dynamic_cast<const qvData<CoreAdvisorWave>*>(tree.begin()->second.get());
    if (node == nullptr) return {};
    CoreAdvisorWave w = node->lastValue();
    return {w.getSignal("grid"), w.getSignal("x"), w.getSignal("y")};
  }

  std::vector<double> vector(const std::string& name) {
    const CoreNodeTree tree = session_->getModuleTree(advisor_, std::string(kModule) + "/" + name);
    const auto* node = dynamic_cast<const qvData<CoreVectorData>*>(tree.begin()->second.get());
    if (node == nullptr) return {};
    const CoreVectorData& v = node->lastValue();
    // The node holds raw bytes, so the element count is the byte size divided by 8. The element
    // type is not checked: call this only for vectors of doubles.
    std::vector<double> values(v.data()->size() / sizeof(double));
    std::memcpy(values.data(), v.data()->data(), values.size() * sizeof(double));
    return values;
  }

  void setVector(const std::string& name, const std::vector<double>& values) {
    session_->setModuleVector(advisor_, name, values.data(), QV_VECTOR_ELEMENT_TYPE_DOUBLE, values.size());
  }

  /// Writes a vector node of the simulated device.
  void setNodeVector(const std::string& path, int elementType, const boost::json::array& values) {
    // Goes to the simulated server and not through the session, so the module learns of the change
    // only from the server. The callers pass 6 as element type for bytes and 1 for 16-bit words.
    control({{"cmd", "set"}, {"path", path}, {"value", {{"elementType", elementType}, {"vector", values}}}});
  }
  void setDescriptors(const std::string& text, int core = 0) {
    boost::json::array bytes;
    // Where char is signed, a byte above 127 would otherwise be written as a negative number.
    for (const char c : text) bytes.push_back(static_cast<uint8_t>(c));
    setNodeVector("/dev1234/awgs/" + std::to_string(core) + "/waveform/descriptors", 6, bytes);
  }
  /// Signed 16-bit words as the node's unsigned elements.
  void setWords(const std::string& path, const std::vector<int16_t>& words) {
    boost::json::array values;
    // The conversion keeps the bit pattern: -1 is sent as 65535.
    for (const int16_t w : words) values.push_back(static_cast<uint16_t>(w));
    setNodeVector(path, 1, values);
  }

  uint64_t advisor_ = 0;
};

// The step has 96 samples before time zero. Index 96 lies at (-96 + 96) / kFs = 0 and is still 0;
// the first 1 is at index 97.
TEST_F(PrecompAdvisorTest, AfterCreationAllWavesAreTheStep) {
  const Signals initial = wave("initialwave");
  ASSERT_EQ(initial.grid.size(), 1500u);
  EXPECT_EQ(initial.grid[0], -96.0 / kFs);
  // The difference of two rounded times is not exactly 1 / kFs, hence a tolerance far below one
  // sample.
  EXPECT_NEAR(initial.grid[1] - initial.grid[0], 1.0 / kFs, 1e-22);
  EXPECT_EQ(initial.x[96], 0.0);
  EXPECT_EQ(initial.x[97], 1.0);
  EXPECT_EQ(initial.y, std::vector<double>(1500, 0.0));
  // With no stage enabled, both filtered waves equal the initial wave sample for sample.
  for (const char* name : {"forwardwave", "backwardwave"}) {
    SCOPED_TRACE(name);
    const Signals w = wave(name);
    EXPECT_EQ(w.grid, initial.grid);
    EXPECT_EQ(w.x, initial.x);
  }
  EXPECT_EQ(value("latency/value"), 0.0);
  EXPECT_EQ(value("samplingfreq"), kFs);
}

TEST_F(PrecompAdvisorTest, EnabledStagesAddTheirLatency) {
  session_->setModuleInt(advisor_, "exponentials/0/enable", 1);
  // An exponential stage costs 88 samples, and 72 more are added once: 160 samples, about 66.7 ns.
  EXPECT_TRUE(eventually([&] { return value("latency/value") == (88 + 72) / kFs; }));
  session_->setModuleInt(advisor_, "fir/enable", 1);
  // The FIR stage adds its own 136 samples while the 72 are not counted again: 296 samples, about
  // 123.3 ns.
  EXPECT_TRUE(eventually([&] { return value("latency/value") == (88 + 136 + 72) / kFs; }));
  // Shifting the forward wave by the latency leaves the backward wave on the initial grid.
  session_->setModuleInt(advisor_, "latency/enable", 1);
  ASSERT_TRUE(eventually([&] { return wave("forwardwave").grid[0] > -96.0 / kFs; }));
  // The shifted wave starts at (-96 + 296) / kFs, which is 200 samples after zero. The sum of two
  // rounded quotients may differ from the module's result in the last bits, so the comparison
  // allows for that.
  EXPECT_DOUBLE_EQ(wave("forwardwave").grid[0], -96.0 / kFs + (88 + 136 + 72) / kFs);
  EXPECT_EQ(wave("backwardwave").grid[0], -96.0 / kFs);
}

TEST_F(PrecompAdvisorTest, SettingsReadBackAsTheInstrumentRealisesThem) {
  session_->setModuleDouble(advisor_, "bounces/0/delay", 1e-6);
  // 1 us would be 2400 samples at kFs; the delay reads back limited to 248 samples, about 103.3
  // ns.
  EXPECT_TRUE(eventually([&] { return value("bounces/0/delay") == 248.0 / kFs; }));

  session_->setModuleDouble(advisor_, "exponentials/3/timeconstant", 2e-7);
  // Waits for the value to leave 1e-6, the setting before the change, because the exact snapped
  // value is not spelled out here. The checks below only require that it differs from the request
  // and lies within 10 percent of it, between 1.8e-7 and 2.2e-7.
  ASSERT_TRUE(eventually([&] { return value("exponentials/3/timeconstant") != 1e-6; }));
  const double snapped = value("exponentials/3/timeconstant");
  EXPECT_NE(snapped, 2e-7);
  EXPECT_NEAR(snapped, 2e-7, 2e-8);
  // Every stage is snapped, the others too.
  EXPECT_NE(value("exponentials/5/timeconstant"), 1e-6);

  setVector("fir/coefficients", {2.5, -7.0, 5.0});
  // Three coefficients are filled up with zeros to 40, and each is limited to the range -4 to 4:
  // 2.5 stays, -7 becomes -4 and 5 becomes 4.
  std::vector<double> expected(40, 0.0);
  expected[0] = 2.5;
  expected[1] = -4.0;
  expected[2] = 4.0;
  EXPECT_TRUE(eventually([&] { return vector("fir/coefficients") == expected; }));

  session_->setModuleInt(advisor_, "wave/input/source", 7);
  // Lets the module handle the set before the read. The unknown source 7 must then have fallen
  // back to 0, with the step still in place.
  test::letStepsPass(*session_, advisor_, "wave/input/source", 2);
  EXPECT_EQ(integer("wave/input/source"), 0);
  EXPECT_EQ(wave("initialwave").x[97], 1.0);
}

TEST_F(PrecompAdvisorTest, UserWavesAreResampledOrRefusedWithTheirStatus) {
  // The user wave is 100 times slower than kFs, so its 3 samples become (3 - 1) * 100 + 1 = 201.
  // The middle sample, 1.0, lands on index 100, and the grid starts at the delay of 1 ns.
  session_->setModuleDouble(advisor_, "wave/input/samplingfreq", 2.4e7);
  session_->setModuleDouble(advisor_, "wave/input/delay", 1e-9);
  setVector("wave/input/inputvector", {0.0, 1.0, 0.0});
  session_->setModuleInt(advisor_, "wave/input/source", 3);
  ASSERT_TRUE(eventually([&] { return session_->getModuleString(advisor_, "wave/input/statusstring") == "OK"; }));
  EXPECT_EQ(integer("wave/input/length"), 201);
  const Signals initial = wave("initialwave");
  ASSERT_EQ(initial.x.size(), 201u);
  EXPECT_EQ(initial.grid[0], 1e-9);
  EXPECT_NEAR(initial.x[100], 1.0, 1e-9);

  LogCapture log;
  // Two complex elements still count as fewer than 2 samples. The refusal shows in the status
  // string and the log, and the 201 samples loaded before stay.
  const std::vector<std::complex<double>> complex{{1.0, 0.0}, {2.0, 0.0}};
  session_->setModuleVector(advisor_, "wave/input/inputvector", complex.data(), QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE,
                            complex.size());
  const std::string fewer = "Source wave contains less than 2 samples, resampling impossible - ignoring";
  ASSERT_TRUE(eventually([&] { return session_->getModuleString(advisor_, "wave/input/statusstring") == fewer; }));
  EXPECT_TRUE(log.contains(Severity::warning, "precompensationAdvisor: " + fewer));
  EXPECT_EQ(wave("initialwave").x.size(), 201u);
}

TEST_F(PrecompAdvisorTest, FollowsTheDevicesSampleClock) {
  session_->setModuleString(advisor_, "device", "dev1234");
  control({{"cmd", "set"}, {"path", "/dev1234/system/clocks/sampleclock/freq"}, {"value", 2e9}});
  // The rate, the waves and the snapped delay are published one after another, so a read can fall
  // in between; each is polled on its own.
  ASSERT_TRUE(eventually([&] { return value("samplingfreq") == 2e9; }));
  EXPECT_TRUE(eventually([&] { return wave("initialwave").grid[0] == -96.0 / 2e9; }));
  // The filtered waves follow in the same handler, after the initial wave.
  EXPECT_TRUE(eventually([&] { return wave("backwardwave").grid[0] == -96.0 / 2e9; }));
  // The bounce delay is snapped on the new clock: 5 ns are 10 samples.
  EXPECT_TRUE(eventually([&] { return value("bounces/0/delay") == 10.0 / 2e9; }));
}

struct AwgCase {
  const char* name;
  // One number per channel, separated by semicolons. With "1;0" each sample carries an extra
  // marker word after its channel words.
  const char* markerBits;
  // Counts channels across cores, two per core: 3 is channel 1 of core 1.
  int64_t awgIndex;
  // Interleaved by sample. With markers the groups are {10, 20, 1}, {30, 40, 1}, {50, 60, 1}, and
  // channel 1 takes the second word of each: 20, 40, 60.
  std::vector<int16_t> words;
  std::vector<int16_t> expected;
};

TEST_F(PrecompAdvisorTest, LoadsAnAwgWaveformThroughItsDescriptors) {
  const AwgCase cases[] = {
      {"two channels with markers, channel 1 of core 1", "1;0", 3, {10, 20, 1, 30, 40, 1, 50, 60, 1}, {20, 40, 60}},
      {"two channels without markers, channel 0", "0;0", 0, {10, 20, 30, 40, 50, 60}, {10, 30, 50}},
  };
  session_->setModuleString(advisor_, "device", "dev1234");
  for (const AwgCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int core = static_cast<int>(c.awgIndex / 2);
    setWords("/dev1234/awgs/" + std::to_string(core) + "/waveform/waves/0", c.words);
    setDescriptors(std::string(R"({"waveforms": [{"channels": "2", "length": "3", "marker_bits": ")") + c.markerBits +
                       "\"}]}",
                   core);
    session_->setModuleInt(advisor_, "wave/input/awgindex", c.awgIndex);
    // Set last, so that the words, descriptors and index of this case are in place when the module
    // turns to the AWG source.
    session_->setModuleInt(advisor_, "wave/input/source", 2);
    std::vector<double> expected;
    // Compared exactly, so the module must scale by the same division: 20 becomes 20 / 32767.
    for (const int16_t w : c.expected) expected.push_back(w / 32767.0);
    EXPECT_TRUE(eventually([&] { return wave("initialwave").x == expected; }));
    // A waveform shorter than 200 samples: the length reads 200, the wave keeps its own length.
    EXPECT_EQ(integer("wave/input/length"), 200);
    EXPECT_EQ(wave("initialwave").grid, (std::vector<double>{0.0, 1.0 / kFs, 2.0 / kFs}));
    // Returning to the step makes the next case's source 2 a change again. The step now has 200
    // samples, not 1500, because it takes the length left by the AWG load.
    session_->setModuleInt(advisor_, "wave/input/source", 0);
    ASSERT_TRUE(eventually([&] { return wave("initialwave").x.size() == 200u; }));
  }
}

struct MalformedCase {
  const char* name;
  std::string descriptors;
  const char* logged;  ///< a log line the module writes, or nullptr when it ends its thread instead
};

TEST_F(PrecompAdvisorTest, MalformedDescriptorsLoadNothing) {
  const MalformedCase cases[] = {
      {"not JSON", "{\"waveforms\": [", "Error parsing JSON: ("},
      {"no waveforms", R"({"waveforms": []})", "No AWG waves on the device."},
      {"negative channels with markers", R"({"waveforms": [{"channels": "-1", "length": "3", "marker_bits": "1;0"}]})",
       "AWG wave with -1 channels cannot be loaded into Precompensation Advisor."},
      {"negative length", R"({"waveforms": [{"channels": "1", "length": "-3", "marker_bits": "0"}]})",
       "AWG wave is too long to be loaded into Precompensation Advisor. Length: -3. Maximum allowed: 10000000"},
      {"no channels key", R"({"waveforms": [{"length": "3", "marker_bits": "0"}]})", nullptr},
      {"channels not a number", R"({"waveforms": [{"channels": "x", "length": "3", "marker_bits": "0"}]})", nullptr},
  };
  setWords("/dev1234/awgs/0/waveform/waves/0", {100, 200, 300});
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new advisor for each case, since some descriptors end the module's thread and it could not
    // serve the next case.
    const uint64_t advisor = makeModuleByName(*session_, kModule);
    setDescriptors(c.descriptors);
    // Created inside the loop so that a line logged by an earlier case cannot satisfy this one.
    LogCapture log;
    session_->setModuleString(advisor, "device", "dev1234");
    session_->setModuleInt(advisor, "wave/input/source", 2);
    if (c.logged != nullptr) {
      EXPECT_TRUE(eventually([&] { return log.contains(c.logged); }));
      // The length still has its value from creation, so nothing was loaded.
      EXPECT_EQ(session_->getModuleInt(advisor, "wave/input/length"), 1500);
    } else {
      // The error ends the module's thread and reaches the caller; the process goes on.
      EXPECT_TRUE(eventually([&] {
        try {
          session_->getModuleInt(advisor, "wave/input/length");
          return false;
        } catch (const std::exception&) {
          return true;
        }
      }));
    }
    // Also runs for a module whose thread has ended, and must not throw then, or the test fails.
    session_->releaseModule(advisor);
  }
}

TEST_F(PrecompAdvisorTest, AnEmptyDeviceGivesThePathErrorForAwgRequests) {
  // No device is set, so the node path built for the request begins with two slashes.
  session_->setModuleInt(advisor_, "wave/input/waveindex", 3);
  EXPECT_TRUE(eventually([&] {
    try {
      session_->getModuleInt(advisor_, "wave/input/waveindex");
      return false;
    } catch (const std::exception& e) {
      // The error surfaces at a later read, not at the set. An exception with another text does
      // not count, and polling goes on.
      return std::string(e.what()).find("Path format invalid: //") != std::string::npos;
    }
  }));
}

}  // namespace
}  // namespace vexal
