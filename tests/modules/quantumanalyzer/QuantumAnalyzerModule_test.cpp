// The quantum analyzer module made by name on the simulated data server's result streams: completed
// history entries reach one reader each while the open entry is read again, the I/Q transform, and
// the whole history after finish; the transform itself as a table.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "connection/ClientConnection.h"
#include "foundation/Exceptions.h"
#include "modules/kinds/ModuleKinds.h"
#include "modules/quantumanalyzer/QuantumAnalyzerModule.h"
#include "nodes/qvData.h"
#include "session/ApiSession.h"
#include "support/Eventually.h"
#include "support/ModuleSteps.h"
#include "support/SimServerFixture.h"
#include "support/SubscriptionRequests.h"

namespace vexal {
namespace {

using testing::eventually;
using Complex = std::complex<double>;

const std::string kPath0 = "/dev1234/qas/0/result/data/0/wave";
const std::string kPath1 = "/dev1234/qas/0/result/data/1/wave";

TEST(IqTransformTest, ShiftThenRotateThenScale) {
  const struct {
    detail::IqTransform transform;
    Complex in;
    Complex out;
  } cases[] = {
      {{}, {0.25, -3.5}, {0.25, -3.5}},
      {{.rotationDegrees = 90.0, .scalingI = 2.0}, {0.0, 1.0}, {-2.0, 0.0}},
      {{.rotationDegrees = 90.0, .scalingI = 2.0}, {1.0, 0.0}, {0.0, 1.0}},
      {{.shiftI = 1.0, .rotationDegrees = 180.0}, {1.0, 0.0}, {-2.0, 0.0}},
      {{.shiftQ = -1.0, .scalingQ = 3.0}, {2.0, 1.0}, {2.0, 0.0}},
  };
  for (const auto& c : cases) {
    const Complex out = c.transform.apply({c.in}).at(0);
    EXPECT_NEAR(out.real(), c.out.real(), 1e-15) << c.in;
    EXPECT_NEAR(out.imag(), c.out.imag(), 1e-15) << c.in;
  }
}

/// The simulated data server with two result paths whose clock moves only when the test says.
class QuantumAnalyzerTest : public test::SimServerFixture {
 protected:
  void SetUp() override {
    start(serverArguments());
    session_ = std::make_unique<ApiSession>();
    session_->openSession("127.0.0.1", port_, binmsgConnectionFactory(), QV_API_VERSION_6, "");
    module_ = makeModuleByName(*session_, "quantumAnalyzerModule");
  }
  void TearDown() override {
    session_.reset();
    stop();
  }

  virtual std::vector<std::string> serverArguments() const {
    return {"--qa-results", "2", "--knob", "stream_interval_ms=0"};
  }

  void advance(int steps) { control({{"cmd", "advance"}, {"steps", steps}}); }

  /// Waits until the module has taken in what the server sent: once it is in the module's socket, the
  /// module takes one event per step, so two steps after that take the one event of an advance.
  void takeIn() {
    ASSERT_TRUE(eventually([&] { return sentEverything(); }));
    test::letStepsPass(*session_, module_, "historylength", 2);
  }

  /// Subscribes the module to the path and waits until the server holds the subscription: a vector
  /// streamed before would not reach the module.
  void subscribe(const std::string& path) {
    session_->subscribeModule(module_, path);
    ASSERT_TRUE(eventually([&] { return !test::subscriptionRequests(events("request"), path).empty(); }));
  }

  /// How many requests for the current value of a path as an event the server has logged.
  std::size_t currentValueRequests() {
    std::size_t count = 0;
    for (const auto& entry : events("request")) {
      const std::string name(entry.as_object().at("name").as_string());
      if (name.find("etAsPollData") != std::string::npos) ++count;
    }
    return count;
  }

  /// The entries of one read per path: (vector time stamps, completed) per entry.
  struct Entry {
    std::vector<uint64_t> timestamps;
    bool completed;
    std::vector<Complex> last;
  };
  std::map<std::string, std::vector<Entry>> read() {
    CoreNodeTree tree;
    session_->readModuleInto(module_, tree);
    std::map<std::string, std::vector<Entry>> entries;
    for (const auto& [path, node] : tree) {
      const auto* data = dynamic_cast<const qvData<CoreVectorData>*>(node.get());
      if (data == nullptr) continue;
      for (const auto& chunk : data->chunks()) {
        Entry entry{{}, chunk->header->isFinished(), {}};
        for (const auto& vector : chunk->samples) entry.timestamps.push_back(vector.timestamp);
        if (!chunk->samples.empty()) entry.last = chunk->samples.back().toComplexVector();
        entries[path].push_back(entry);
      }
    }
    return entries;
  }

  std::unique_ptr<ApiSession> session_;
  uint64_t module_ = 0;
};

TEST_F(QuantumAnalyzerTest, CompletedEntriesReachOneReaderAndTheOpenEntryEveryReader) {
  subscribe(kPath0);
  session_->executeModule(module_);
  constexpr int kSteps = 6;
  std::multiset<uint64_t> completed;
  std::set<uint64_t> open;
  for (int step = 1; step <= kSteps; ++step) {
    advance(1);
    // Reads until the step's vector shows as the open entry; every read on the way counts.
    ASSERT_TRUE(eventually([&] {
      auto entries = read();
      for (const Entry& entry : entries[kPath0]) {
        EXPECT_FALSE(entry.timestamps.empty());
        if (entry.timestamps.empty()) return true;
        // One new vector per step, each starting an entry of its own.
        EXPECT_EQ(std::set<uint64_t>(entry.timestamps.begin(), entry.timestamps.end()).size(), 1u);
        if (entry.completed) {
          completed.insert(entry.timestamps.front());
        } else {
          open.insert(entry.timestamps.front());
        }
      }
      return !open.empty() && *open.rbegin() == 600000ull * step;
    })) << "step "
        << step;
  }
  // Every vector but the newest made one completed entry, read exactly once; the open one was read
  // at every read until it was completed.
  std::multiset<uint64_t> expected;
  for (int step = 1; step < kSteps; ++step) expected.insert(600000ull * step);
  EXPECT_EQ(completed, expected);
  EXPECT_EQ(*open.rbegin(), 600000ull * kSteps);
  const auto again = read().at(kPath0);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_FALSE(again[0].completed);
  EXPECT_EQ(again[0].timestamps.front(), 600000ull * kSteps);

  // Two more vectors; once a read shows the newest open, finish. The read after it takes the rest of the
  // history: every vector reached the readers once as completed, or, the newest, in the last read.
  advance(2);
  std::multiset<uint64_t> rest;
  const auto collect = [&](const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
      if (entry.completed) rest.insert(entry.timestamps.front());
    }
  };
  ASSERT_TRUE(eventually([&] {
    auto entries = read();
    collect(entries[kPath0]);
    return !entries[kPath0].empty() && entries[kPath0].back().timestamps.front() == 600000ull * (kSteps + 2);
  }));
  session_->finishModule(module_);
  const auto all = read().at(kPath0);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().timestamps.front(), 600000ull * (kSteps + 2));
  collect({all.begin(), all.end() - 1});
  rest.insert(all.back().timestamps.front());
  EXPECT_EQ(rest, (std::multiset<uint64_t>{600000ull * kSteps, 600000ull * (kSteps + 1), 600000ull * (kSteps + 2)}));
  EXPECT_TRUE(read().empty());
}

TEST_F(QuantumAnalyzerTest, TheHistoryKeepsAtMostHistoryLengthEntries) {
  subscribe(kPath0);
  const auto stepAndRead = [&](int steps) {
    for (int step = 0; step < steps; ++step) {
      advance(1);
      takeIn();
    }
    std::vector<uint64_t> firstStamps;
    auto entries = read();
    for (const Entry& entry : entries[kPath0]) firstStamps.push_back(entry.timestamps.at(0));
    return firstStamps;
  };
  // Six vectors, one entry each: the three newest stay, the open one among them.
  session_->setModuleInt(module_, "historylength", 3);
  session_->executeModule(module_);
  EXPECT_EQ(stepAndRead(6), (std::vector<uint64_t>{4 * 600000ull, 5 * 600000ull, 6 * 600000ull}));
  // 0 bounds nothing: the open entry read before and four more.
  session_->setModuleInt(module_, "historylength", 0);
  EXPECT_EQ(stepAndRead(4).size(), 5u);
}

TEST_F(QuantumAnalyzerTest, ComplexResultsAreTransformedAndAChangeAppendsThemAgain) {
  session_->setModuleDouble(module_, "rotation", 90.0);
  session_->setModuleDouble(module_, "scalingi", 2.0);
  subscribe(kPath0);
  subscribe(kPath1);
  session_->executeModule(module_);
  // The first step after execute asks for the current value of both paths; the server's answers
  // carry older time stamps, so they must come before the streamed vectors, not after them.
  ASSERT_TRUE(eventually([&] { return currentValueRequests() == 2; }));
  advance(3);
  // The change below must come after the third vector of both paths has been taken in, else it
  // re-appends an older one. Path 0's shows as its open entry. Path 1's vectors carry the same time
  // stamps, so they count as no new data and show only after the change; the module takes one event
  // per run step, so ten more steps take in what came after.
  ASSERT_TRUE(eventually([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto taken = read();
    const auto found = taken.find(kPath0);
    return found != taken.end() && !found->second.empty() && found->second.back().timestamps.back() == 3 * 600000ull;
  }));
  test::letStepsPass(*session_, module_, "historylength", 10);
  // A change of the transform appends the latest vector of every path once more, with the new values.
  session_->setModuleDouble(module_, "shifti", 0.5);
  std::map<std::string, std::vector<Entry>> entries;
  ASSERT_TRUE(eventually([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    entries = read();
    return entries.count(kPath1) != 0 && !entries.at(kPath0).empty() &&
           entries.at(kPath0).back().timestamps.size() == 2;
  }));
  // Result i on path n has the elements i + (n + k)j: shifted by 0.5 in I, rotated by 90 degrees,
  // scaled by 2 in I. The latest result on both paths is i = 3.
  for (const auto& [path, n] : {std::pair{kPath0, 0}, std::pair{kPath1, 1}}) {
    const Entry& open = entries.at(path).back();
    EXPECT_FALSE(open.completed);
    EXPECT_EQ(open.timestamps.back(), 3 * 600000ull) << path;
    ASSERT_EQ(open.last.size(), 4u);
    for (int k = 0; k < 4; ++k) {
      const double a = 3.5, b = n + k;
      EXPECT_NEAR(open.last[k].real(), -2.0 * b, 1e-12) << path << " " << k;
      EXPECT_NEAR(open.last[k].imag(), a, 1e-12) << path << " " << k;
    }
  }
}

TEST_F(QuantumAnalyzerTest, ParametersAndSave) {
  session_->setModuleInt(module_, "historylength", -5);
  EXPECT_EQ(session_->getModuleInt(module_, "historylength"), 0);
  session_->setModuleInt(module_, "historylength", 5000000000);
  EXPECT_EQ(session_->getModuleInt(module_, "historylength"), 4294967295);
  try {
    session_->saveModule(module_, "x");
    ADD_FAILURE() << "saved";
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(),
                 "The quantumAnalyzerModule module does not save: it has no save parameters. Nothing was saved.");
  }
  session_->setModuleInt(module_, "clearhistory", 1);
  EXPECT_TRUE(eventually([&] { return session_->getModuleInt(module_, "clearhistory") == 0; }));
}

/// The same with the further settings of the devices, whose vector settings send every change to
/// their subscribers.
class QuantumAnalyzerSettingsTest : public QuantumAnalyzerTest {
 protected:
  std::vector<std::string> serverArguments() const override { return {"--settings-nodes", "0"}; }
};

TEST_F(QuantumAnalyzerSettingsTest, VectorsOtherThanComplexDoubleAreKeptAsReceived) {
  const std::string path = "/dev1234/qas/0/integration/weights/7/real";
  session_->setModuleDouble(module_, "rotation", 90.0);
  session_->setModuleDouble(module_, "scalingq", 3.0);
  subscribe(path);
  session_->executeModule(module_);
  // The first step asks for the path's current value; its answer is taken in before the change is sent,
  // and the change carries a later time stamp (a change stamped as the answer is no new data).
  ASSERT_TRUE(eventually([&] { return currentValueRequests() == 1; }));
  takeIn();
  advance(1);
  // The nested vector is parsed from text: clang makes `array{array{...}}` a copy of the inner array.
  control({{"cmd", "set"},
           {"path", path},
           {"value", {{"elementType", 7}, {"vector", boost::json::parse("[[1.5, -2.0]]")}}}});
  std::map<std::string, std::vector<Entry>> entries;
  ASSERT_TRUE(eventually([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto read = this->read();
    if (read.count(path) != 0) entries = read;
    return !entries.empty() && entries.at(path).back().last == std::vector<Complex>{{1.5, -2.0}};
  }));
}

}  // namespace
}  // namespace vexal
