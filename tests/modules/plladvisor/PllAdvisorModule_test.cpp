// The PLL advisor made by name through an API session: its first steps with the defaults, the
// design request, the rate snapping of the coefficient watch and what starts no computation.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "modules/framework/support/ModuleSessionFixture.h"
#include "modules/kinds/ModuleKinds.h"
#include "nodes/qvData.h"
#include "nodes/records/CoreWaves.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

using logging::Severity;
using test::LogCapture;
using testing::eventually;

class PllAdvisorTest : public test::ModuleSessionFixture {
 protected:
  void SetUp() override {
    ModuleSessionFixture::SetUp();
    advisor_ = makeModuleByName(*session_, "pllAdvisor");
    session_->executeModule(advisor_);
  }

  double value(const std::string& name) { return session_->getModuleDouble(advisor_, name); }
  int64_t integer(const std::string& name) { return session_->getModuleInt(advisor_, name); }

  CoreAdvisorWave bode() {
    const CoreNodeTree tree = session_->getModuleTree(advisor_, "pllAdvisor/bode");
    const auto* node = dynamic_cast<const qvData<CoreAdvisorWave>*>(tree.begin()->second.get());
    return node == nullptr ? CoreAdvisorWave() : node->lastValue();
  }

  /// Waits until the module has published a bandwidth other than `before`.
  bool publishedAfter(double before) {
    return eventually([&] { return value("pllbw") != before; });
  }

  uint64_t advisor_ = 0;
};

TEST_F(PllAdvisorTest, TheDefaultsAreEvaluatedAtTheSnappedRate) {
  // The Bode wave is the last result published.
  ASSERT_TRUE(eventually([&] { return bode().getSignal("grid").size() == 250u; }));
  CoreAdvisorWave wave = bode();
  EXPECT_EQ(wave.getSignal("x").size(), 250u);
  EXPECT_EQ(wave.getSignal("y").size(), 250u);
  EXPECT_NEAR(wave.getSignal("grid").front(), 0.1, 1e-12);
  EXPECT_NE(value("pllbw"), 0.0);
  EXPECT_EQ(value("rate"), 14062500.0);
  EXPECT_EQ(value("p"), 1.0);
  EXPECT_EQ(integer("calculate"), 0);
  EXPECT_EQ(integer("stable"), value("pm") >= 60.0 ? 1 : 0);
  EXPECT_EQ(integer("targetfail"), value("targetbw") > value("pllbw") ? 1 : 0);
}

TEST_F(PllAdvisorTest, ADesignReturnsCalculateToZeroWithTheDesignedGains) {
  ASSERT_TRUE(publishedAfter(0.0));
  session_->setModuleInt(advisor_, "calculate", 1);
  ASSERT_TRUE(eventually([&] { return integer("calculate") == 0; }));
  // Target 10 kHz, first order: the table's demodulator bandwidth and the rate it allows.
  EXPECT_NEAR(value("demodbw"), 17367.758484, 1e-6);
  EXPECT_EQ(value("rate"), 3515625.0);
  EXPECT_EQ(value("d"), 0.0);
  EXPECT_NE(value("p"), 1.0);
  EXPECT_NE(value("i"), 0.0);
  EXPECT_EQ(integer("stable"), 1);
  EXPECT_EQ(integer("targetfail"), value("targetbw") > value("pllbw") ? 1 : 0);
}

TEST_F(PllAdvisorTest, ADesignRequestedWhileTheDefaultsAreEvaluatedIsStillDesigned) {
  // The first step after execute evaluates the defaults; the request arrives during that evaluation.
  session_->setModuleInt(advisor_, "calculate", 1);
  ASSERT_TRUE(eventually([&] { return integer("calculate") == 0; }));
  EXPECT_NEAR(value("demodbw"), 17367.758484, 1e-6);
  EXPECT_EQ(value("rate"), 3515625.0);
}

TEST_F(PllAdvisorTest, ARateSetReadsBackSnapped) {
  ASSERT_TRUE(publishedAfter(0.0));
  const std::pair<double, double> cases[] = {{3000000.0, 3515625.0}, {1e9, 14062500.0}, {100.0, 109863.28125}};
  for (const auto& [set, snapped] : cases) {
    SCOPED_TRACE(set);
    session_->setModuleDouble(advisor_, "rate", set);
    // Named again for the lambda: clang 14 cannot capture a structured binding.
    const double expected = snapped;
    EXPECT_TRUE(eventually([&] { return value("rate") == expected; }));
    // The publication that follows writes the same rate again; a set before it would be overwritten.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(value("rate"), snapped);
  }
}

TEST_F(PllAdvisorTest, DemodulatorBandwidthAloneWaitsForTheNextGainChange) {
  ASSERT_TRUE(publishedAfter(0.0));
  const double first = value("pllbw");
  session_->setModuleDouble(advisor_, "demodbw", 2e6);
  session_->setModuleDouble(advisor_, "center", 5e6);
  session_->setModuleDouble(advisor_, "q", 10.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(value("pllbw"), first);
  EXPECT_EQ(value("demodbw"), 2e6);

  LogCapture log;
  session_->setModuleDouble(advisor_, "p", 2.0);
  ASSERT_TRUE(eventually([&] { return value("demodbw") == 1e6; }));
  EXPECT_TRUE(log.contains(Severity::warning, "Demodulator bandwidth larger than 1MHz is not supported for PLL."));
  EXPECT_TRUE(publishedAfter(first));
}

}  // namespace
}  // namespace vexal
