// The PID advisor made by name through an API session on the simulated data server: failures that
// withdraw a request, the trials a tuning pass writes to the instrument and what it leaves there,
// finish during a pass, a transfer that writes all of its values or none, and the PLL's automatic time
// constant, which a PID pass counts as one change only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Exceptions.h"
#include "modules/framework/support/ModuleSessionFixture.h"
#include "modules/kinds/ModuleKinds.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/ModuleSteps.h"
#include "support/ThrownText.h"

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

  /// The values the module session wrote into a node, in order (in `requests`, the server's log of
  /// them, or in a fresh look at it).
  std::vector<double> writesOf(const std::string& path) { return writesOf(path, events("request")); }
  static std::vector<double> writesOf(const std::string& path, const boost::json::array& requests) {
    std::vector<double> values;
    for (const auto& entry : requests) {
      const auto& request = entry.as_object();
      if (request.at("name").as_string() == "setDouble" && request.at("path").as_string() == path)
        values.push_back(request.at("value").to_number<double>());
    }
    return values;
  }

  /// How often the module session sent the request `name` ("subscribe", "unsubscribe") for a node.
  size_t requestsOf(const std::string& name, const std::string& path) {
    return requestsOf(name, path, events("request"));
  }
  static size_t requestsOf(const std::string& name, const std::string& path, const boost::json::array& requests) {
    size_t count = 0;
    for (const auto& entry : requests) {
      const auto& request = entry.as_object();
      if (request.at("name").as_string() == name && request.contains("path") && request.at("path").as_string() == path)
        ++count;
    }
    return count;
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

TEST_F(PidAdvisorTest, AFailedTuningPassLeavesTheTrialItFailedIn) {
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
  // The start simplex moves P first, by a twentieth; nothing gives the instrument its gains back.
  EXPECT_EQ(writesOf("/dev1234/pids/0/p"), (std::vector<double>{1.05}));
  EXPECT_EQ(writesOf("/dev1234/pids/0/i"), (std::vector<double>{10.0}));
}

/// One tuning pass over trials that measure nothing: the gains that "tuner/mode" selects, as the pass
/// writes them to the instrument (P starts at 1, I at 10).
struct TuningPass {
  int64_t mode;
  std::vector<double> p;
  std::vector<double> i;

  friend void PrintTo(const TuningPass& pass, std::ostream* os) { *os << "tuner/mode " << pass.mode; }
};

class PidTuningPassTest : public PidAdvisorTest, public ::testing::WithParamInterface<TuningPass> {};

TEST_P(PidTuningPassTest, EveryPassWritesTheSameTrialsAndLeavesTheLastOnTheInstrument) {
  const TuningPass& pass = GetParam();
  session_->setModuleString(advisor_, "device", kDevice);
  // No sample is gathered, so every trial costs NaN: the simplex reflects once, finds nothing better
  // and converges. The optimiser returns its first vertex, which the instrument never gets back.
  session_->setModuleDouble(advisor_, "tuner/averagetime", 0.0);
  session_->setModuleInt(advisor_, "tuner/mode", pass.mode);
  session_->executeModule(advisor_);
  const std::string error = "/dev1234/pids/0/stream/error";
  session_->setModuleInt(advisor_, "tune", 1);
  ASSERT_TRUE(eventually([&] { return requestsOf("unsubscribe", error) >= 6; }));
  session_->setModuleInt(advisor_, "tune", 0);
  ASSERT_TRUE(eventually([&] { return session_->getModuleInt(advisor_, "tune") == 0; }));
  // A "tune" of 0 that arrives while the module takes its next request still lets that pass run, so
  // the passes and their writes are counted in one look at the log, taken between two passes: the
  // optimiser's copy of the tuner and the tuner itself each unsubscribe the error stream.
  boost::json::array requests;
  ASSERT_TRUE(eventually([&] {
    requests = events("request");
    return requestsOf("unsubscribe", error, requests) == 2 * requestsOf("subscribe", error, requests);
  }));
  const size_t passes = requestsOf("subscribe", error, requests);
  const auto repeated = [passes](const std::vector<double>& one) {
    std::vector<double> all;
    for (size_t n = 0; n < passes; ++n) all.insert(all.end(), one.begin(), one.end());
    return all;
  };
  EXPECT_THAT(writesOf("/dev1234/pids/0/p", requests), ::testing::Pointwise(::testing::DoubleEq(), repeated(pass.p)));
  EXPECT_THAT(writesOf("/dev1234/pids/0/i", requests), ::testing::Pointwise(::testing::DoubleEq(), repeated(pass.i)));
}

INSTANTIATE_TEST_SUITE_P(
    TunerModes, PidTuningPassTest,
    ::testing::Values(TuningPass{1, {1.05, 1.0, 0.95, 1.05, 1.0}, {}}, TuningPass{2, {}, {10.5, 10.0, 9.5, 10.5, 10.0}},
                      TuningPass{
                          3, {1.05, 1.0, 1.0, 0.95, 1.05, 1.0, 1.0}, {10.0, 10.5, 10.0, 10.5, 10.0, 10.5, 10.0}}),
    [](const ::testing::TestParamInfo<TuningPass>& info) { return "Mode" + std::to_string(info.param.mode); });

TEST_F(PidAdvisorTest, FinishEndsARunningTuningPass) {
  session_->setModuleString(advisor_, "device", kDevice);
  // A trial that averages for an hour: only the abort flag ends it.
  session_->setModuleDouble(advisor_, "tuner/averagetime", 3600.0);
  session_->executeModule(advisor_);
  LogCapture log;
  session_->setModuleInt(advisor_, "tune", 1);
  ASSERT_TRUE(eventually([&] { return !writesOf("/dev1234/pids/0/p").empty(); }));
  EXPECT_NO_THROW(session_->finishModule(advisor_));
  EXPECT_TRUE(log.contains("PID Advisor: tuning interrupted"));
  EXPECT_EQ(session_->getModuleInt(advisor_, "tune"), 0);
  EXPECT_EQ(writesOf("/dev1234/pids/0/p"), (std::vector<double>{1.05}));
}

TEST_F(PidAdvisorTest, AConnectionLostDuringTuningIsRaisedByTheNextCall) {
  const struct {
    const char* loss;
    boost::json::object inject;
    const char* text;
  } losses[] = {
      {"closed by the server",
       {{"action", "close"}},
       "Connection lost. The data server closed the connection of the pidAdvisor module."},
      // A block header that announces more than any block can hold.
      {"corrupted bytes",
       {{"action", "announced_block"}, {"length", 4294967280}, {"send", 0}},
       "Corrupted data detected in the communication between an API session and the data server."},
  };
  for (const auto& loss : losses) {
    SCOPED_TRACE(loss.loss);
    session_ = openSession();
    advisor_ = makeModuleByName(*session_, "pidAdvisor");
    session_->setModuleInt(advisor_, "auto", 0);
    session_->setModuleString(advisor_, "device", kDevice);
    // Each trial averages for an hour: the pass is gathering samples when the connection goes.
    session_->setModuleDouble(advisor_, "tuner/averagetime", 3600.0);
    session_->executeModule(advisor_);
    session_->setModuleInt(advisor_, "tune", 1);
    std::optional<int64_t> streaming;
    ASSERT_TRUE(eventually([&] { return (streaming = sessionStreaming("/dev1234/pids/0/stream/error")).has_value(); }));
    boost::json::object inject = loss.inject;
    inject["cmd"] = "inject";
    inject["session"] = *streaming;
    control(inject);
    std::string failure;
    ASSERT_TRUE(eventually([&] {
      try {
        session_->getModuleInt(advisor_, "tune");
        return false;
      } catch (const QVException& e) {
        failure = e.what();
        return true;
      }
    }));
    EXPECT_NE(failure.find(loss.text), std::string::npos) << failure;
  }
}

TEST_F(PidAdvisorTest, TheDLimitClampLogsAFailureOfItsOwnAndEndsTheModuleOnALostConnection) {
  // What a sound connection makes of a D limit far below the shortest the instrument takes.
  const uint64_t sound = makeModuleByName(*session_, "pidAdvisor");
  session_->setModuleString(sound, "device", kDevice);
  session_->setModuleDouble(sound, "pid/dlimittimeconstant", 1e-12);
  const double clamped = session_->getModuleDouble(sound, "pid/dlimittimeconstant");
  ASSERT_GT(clamped, 1e-12);
  session_->clearModule(sound);

  const struct {
    const char* failure;
    boost::json::object fault;
  } failures[] = {
      {"refused", {{"action", "error"}, {"status", 0x8000}, {"text", "read failed"}}},
      {"connection closed", {{"action", "close"}}},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.failure);
    advisor_ = makeModuleByName(*session_, "pidAdvisor");
    session_->setModuleString(advisor_, "device", kDevice);
    session_->getModuleString(advisor_, "device");
    // The clamp reads the instrument's type, once per module.
    boost::json::object fault = failure.fault;
    fault["cmd"] = "fault";
    fault["on"] = "request";
    fault["path"] = "/dev1234/features/devtype";
    control(fault);
    LogCapture log;
    session_->setModuleDouble(advisor_, "pid/dlimittimeconstant", 1e-12);
    std::string named = test::thrownText<QVException>([&] { session_->getModuleDouble(advisor_, "pid/p"); });
    if (failure.fault.at("action") == "error") {
      // A failure of the clamp itself: logged, and the module goes on with the value as it was set.
      EXPECT_EQ(named, "<nothing thrown>");
      EXPECT_TRUE(log.contains(Severity::warning,
                               "PID Advisor: Parameter could not be clamped and might be invalid. QVAPIServerException "
                               "with status code: 32768 - Error (general). Extended information: read failed"));
      EXPECT_EQ(session_->getModuleDouble(advisor_, "pid/dlimittimeconstant"), 1e-12);
      continue;
    }
    // The loss is not taken for a failure of the clamp: it ends the module, and a call names it (the
    // get above, or the next call when the thread applied the setting before the get could wait for it).
    if (named == "<nothing thrown>")
      ASSERT_TRUE(eventually([&] {
        named = test::thrownText<QVException>([&] { session_->getModuleDouble(advisor_, "pid/p"); });
        return named != "<nothing thrown>";
      }));
    EXPECT_EQ(named.rfind("Connection lost. The data server closed the connection", 0), 0u) << named;
    EXPECT_FALSE(log.contains("could not be clamped"));
    EXPECT_TRUE(session_->moduleFinished(advisor_));
    // Restarted on a new connection, the module clamps the value it was given.
    session_->executeModule(advisor_);
    EXPECT_TRUE(eventually([&] { return session_->getModuleDouble(advisor_, "pid/dlimittimeconstant") == clamped; }));
  }
}

TEST_F(PidAdvisorTest, ExecuteWhileTuningReturns) {
  session_->setModuleString(advisor_, "device", kDevice);
  session_->setModuleDouble(advisor_, "tuner/averagetime", 3600.0);
  session_->executeModule(advisor_);
  session_->setModuleInt(advisor_, "tune", 1);
  ASSERT_TRUE(eventually([&] { return !writesOf("/dev1234/pids/0/p").empty(); }));
  EXPECT_NO_THROW(session_->executeModule(advisor_));
  // The pass goes on: execute changes no setting.
  EXPECT_EQ(session_->getModuleInt(advisor_, "tune"), 1);
  EXPECT_EQ(writesOf("/dev1234/pids/0/p"), (std::vector<double>{1.05}));
}

TEST_F(PidAdvisorTest, ToDeviceWritesNothingWhenOneOfItsValuesIsNotAFiniteNumber) {
  // Without gains the closed loop has no bandwidth to speak of: "bw" is beyond every number, and so
  // are the output limits of twice that around the center, the last values "todevice" writes.
  const struct {
    const char* deviceType;
    const char* refused;  // the first value that is not a number, and its node
  } devices[] = {
      {"BRALOLI", "bw is not a finite number (-inf) for /dev1234/pids/0/limitlower."},
      {"ARVELLI", "bw is not a finite number (inf) for /dev1234/pids/0/range."},
  };
  for (const auto& device : devices) {
    SCOPED_TRACE(device.deviceType);
    control({{"cmd", "set"}, {"path", "/dev1234/features/devtype"}, {"value", device.deviceType}});
    control({{"cmd", "requests"}, {"clear", true}});
    advisor_ = makeModuleByName(*session_, "pidAdvisor");
    session_->setModuleInt(advisor_, "auto", 0);
    session_->setModuleString(advisor_, "device", kDevice);
    for (const char* gain : {"pid/p", "pid/i", "pid/d"}) session_->setModuleDouble(advisor_, gain, 0.0);
    session_->setModuleInt(advisor_, "dut/source", 4);
    session_->setModuleInt(advisor_, "pid/autolimit", 1);
    session_->executeModule(advisor_);
    ASSERT_TRUE(request("response"));
    ASSERT_GT(session_->getModuleDouble(advisor_, "bw"), 1e300);
    LogCapture log;
    ASSERT_TRUE(request("todevice"));
    EXPECT_TRUE(eventually([&] {
      return log.contains(Severity::warning,
                          std::string("PID advisor wrote nothing to the device during 'To Device' command: ") +
                              device.refused);
    }));
    for (const char* node : {"p", "i", "d", "demod/timeconstant", "center"})
      EXPECT_EQ(writesOf(std::string("/dev1234/pids/0/") + node), std::vector<double>{}) << node;
    session_->clearModule(advisor_);
  }
}

TEST_F(PidAdvisorTest, AnAutomaticPllTimeConstantCountsAsOneChangeWhenThePidIsModelledAgain) {
  control({{"cmd", "add"}, {"path", "/dev1234/plls/0/autotimeconstant"}, {"kind", "int"}, {"value", 1}});
  session_->setModuleString(advisor_, "device", kDevice);
  session_->setModuleInt(advisor_, "auto", 1);
  session_->executeModule(advisor_);
  session_->setModuleString(advisor_, "pid/type", "pll");
  ASSERT_TRUE(eventually([&] { return session_->getModuleDouble(advisor_, "bw") > 0.0; }));
  session_->setModuleString(advisor_, "pid/type", "pid");
  // The change is modelled in the steps after it is applied.
  test::letStepsPass(*session_, advisor_, "auto", 5);
  LogCapture log;
  test::letStepsPass(*session_, advisor_, "auto", 20);
  // Nothing changes any more, so nothing is recomputed.
  EXPECT_EQ(log.count("Detected advisor parameter change."), 0u);
}

}  // namespace
}  // namespace vexal
