// The PID advisor made by name through an API session on the simulated data server: failures that
// withdraw a request, a tuning pass that fails and gives the instrument its gains back, and the
// PLL's automatic time constant, which a PID pass counts as one change only.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "modules/framework/support/ModuleSessionFixture.h"
#include "modules/kinds/ModuleKinds.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

using logging::Severity;
using test::LogCapture;
using testing::eventually;

constexpr const char* kDevice = "dev1234";

class PidAdvisorTest : public test::ModuleSessionFixture {
 protected:
  void SetUp() override {
    ModuleSessionFixture::SetUp();
    advisor_ = makeModuleByName(*session_, "pidAdvisor");
    session_->setModuleInt(advisor_, "auto", 0);
  }

  /// Sets a request parameter to 1; true when the module sets it back to 0.
  bool request(const std::string& name) {
    session_->setModuleInt(advisor_, name, 1);
    return eventually([&] { return session_->getModuleInt(advisor_, name) == 0; });
  }

  /// The values the module session wrote into a node, in order.
  std::vector<double> writesOf(const std::string& path) {
    std::vector<double> values;
    for (const auto& entry : events("request")) {
      const auto& request = entry.as_object();
      if (request.at("name").as_string() == "setDouble" && request.at("path").as_string() == path)
        values.push_back(request.at("value").to_number<double>());
    }
    return values;
  }

  uint64_t advisor_ = 0;
};

TEST_F(PidAdvisorTest, AdviseWithoutADeviceLogsWhyAndWithdrawsTheRequest) {
  session_->executeModule(advisor_);
  LogCapture log;
  ASSERT_TRUE(request("calculate"));
  EXPECT_TRUE(log.contains("PID Advisor: calculation was incomplete - no result produced. "));
  EXPECT_EQ(session_->getModuleDouble(advisor_, "pid/p"), 1.0);
  EXPECT_EQ(session_->getModuleDouble(advisor_, "bw"), 0.0);
}

TEST_F(PidAdvisorTest, AFailedTuningPassRestoresTheGainsItFound) {
  session_->setModuleString(advisor_, "device", kDevice);
  session_->executeModule(advisor_);
  // The first trial's read-back of the stream rate fails: the pass ends after writing that trial.
  control({{"cmd", "fault"},
           {"on", "request"},
           {"type", 4},
           {"path", "/dev1234/pids/0/stream/rate"},
           {"action", "error"},
           {"status", 0x8000},
           {"text", "read failed"}});
  LogCapture log;
  ASSERT_TRUE(request("tune"));
  EXPECT_TRUE(log.contains(Severity::warning, "PID Advisor: calculation was incomplete - tuning aborted"));
  // The start simplex moves P first, by a twentieth; then the device gets its P and I back.
  EXPECT_EQ(writesOf("/dev1234/pids/0/p"), (std::vector<double>{1.05, 1.0}));
  EXPECT_EQ(writesOf("/dev1234/pids/0/i"), (std::vector<double>{10.0, 10.0}));
}

TEST_F(PidAdvisorTest, AnAutomaticPllTimeConstantCountsAsOneChangeWhenThePidIsModelledAgain) {
  control({{"cmd", "add"}, {"path", "/dev1234/plls/0/autotimeconstant"}, {"kind", "int"}, {"value", 1}});
  session_->setModuleString(advisor_, "device", kDevice);
  session_->setModuleInt(advisor_, "auto", 1);
  session_->executeModule(advisor_);
  session_->setModuleString(advisor_, "pid/type", "pll");
  ASSERT_TRUE(eventually([&] { return session_->getModuleDouble(advisor_, "bw") > 0.0; }));
  session_->setModuleString(advisor_, "pid/type", "pid");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  LogCapture log;
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  // Nothing changes any more, so nothing is recomputed.
  EXPECT_EQ(log.count("Detected advisor parameter change."), 0u);
}

}  // namespace
}  // namespace vexal
