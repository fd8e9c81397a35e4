#include "modules/sweeper/SweeperSettingsChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <variant>

#include "foundation/Exceptions.h"
#include "foundation/utilities/DemodulatorFilter.h"
#include "session/ClientSession.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

constexpr double kMax = std::numeric_limits<double>::max();

/// Parameters as the module framework keeps them: a stored value, limits, a bound member or
/// none, and the reaction that runs when a set changes the bound value (every set without one).
class FakeParameters : public SweeperParameterAccess {
 public:
  struct Parameter {
    double value = 0;
    std::string text;
    double min = -kMax, max = kMax;
    std::function<bool(double)> bind;  // stores into the member; true when it changed; empty: unbound
    std::function<void()> reaction;
  };

  void writeDouble(const std::string& name, double value) override { set(name, value); }
  void writeInt(const std::string& name, std::int64_t value) override { set(name, static_cast<double>(value)); }
  void writeString(const std::string& name, const std::string& value) override {
    writes.push_back(name + "=" + value);
    Parameter& p = params.at(name);
    if (p.text == value) return;
    p.text = value;
    if (p.reaction) p.reaction();
  }
  double readDouble(const std::string& name) override { return params.at(name).value; }
  std::int64_t readInt(const std::string& name) override { return static_cast<std::int64_t>(params.at(name).value); }
  void restart() override { ++restarts; }

  /// A set as a user's: clamped, stored, passed to the binding; the reaction runs on a change.
  void set(const std::string& name, double value) {
    writes.push_back(name);
    Parameter& p = params.at(name);
    if (value == p.value) return;
    p.value = std::clamp(value, p.min, p.max);
    const bool changed = p.bind ? p.bind(p.value) : true;
    if (changed && p.reaction) p.reaction();
  }

  std::map<std::string, Parameter> params;
  std::vector<std::string> writes;
  int restarts = 0;
};

template <typename T>
std::function<bool(double)> bindTo(T& member) {
  return [&member](double v) {
    const T next = static_cast<T>(v);
    const bool changed = member != next;
    member = next;
    return changed;
  };
}

class SweeperSettingsChecksTest : public ::testing::Test {
 protected:
  SweeperSettingsChecksTest()
      : session_("127.0.0.1", 1, QV_API_VERSION_6),
        checks_(settings_, state_, params_, session_) {
    state_.limits = {0.0, 1e6, false, 0.0};
    auto& p = params_.params;
    p["start"] = {settings_.start, "", -kMax, kMax, bindTo(settings_.start), [this] { checks_.startChanged(); }};
    p["stop"] = {settings_.stop, "", -kMax, kMax, bindTo(settings_.stop), [this] { checks_.stopChanged(); }};
    p["bandwidth"] = {settings_.bandwidth, "", -kMax, kMax, {}, [this] { checks_.bandwidthChanged(); }};
    p["bandwidthcontrol"] = {2, "", 0, 2, {}, [this] { checks_.bandwidthChanged(); }};
    p["order"] = {0, "", 0, 8, {}, [this] { checks_.orderChanged(); }};
    p["xmapping"] = {0, "", 0, 1, {}, [this] { checks_.xMappingChanged(); }};
    p["settling/tc"] = {5, "", 0, 1e6, bindTo(settings_.settlingTc), [this] { checks_.settlingTcChanged(); }};
    p["settling/inaccuracy"] = {
        0.01, "", 1e-15, 0.1, bindTo(settings_.settlingInaccuracy), [this] { checks_.settlingInaccuracyChanged(); }};
    p["awgcontrol"] = {0, "", 0, 1, bindTo(settings_.awgControl), {}};
    p["device"] = {0, "", 0, 0, {}, {}};  // device reads need a server: recorded only
  }

  /// A user's set of a parameter.
  void userSet(const std::string& name, double value) { params_.set(name, value); }

  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& [severity, text] : logs_.records()) {
      if (severity == logging::Severity::warning) out.push_back(text);
    }
    return out;
  }

  SweeperSettings settings_;
  SweeperDeviceState state_;
  FakeParameters params_;
  ClientSession session_;
  SweeperSettingsChecks checks_;
  test::LogCapture logs_;
};

TEST_F(SweeperSettingsChecksTest, NegativeStopCorrectsRangeMappingModeAndBandwidth) {
  userSet("xmapping", 1);
  params_.params["bandwidth"].value = -1;
  settings_.bandwidth = -1;
  settings_.start = 1000;
  userSet("stop", -5);
  EXPECT_EQ(settings_.start, 0.0);
  EXPECT_EQ(settings_.stop, 0.01);
  EXPECT_EQ(params_.params["start"].value, 0.0);
  EXPECT_FALSE(settings_.xMapping);
  EXPECT_EQ(params_.params["xmapping"].value, 0);
  EXPECT_EQ(settings_.bandwidthControl, 1);
  EXPECT_EQ(settings_.bandwidth, 10.0);
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "Sweep stop value less than or equal to start value. Will adjust start value.",
                            "For negative grid values only linear sweeps are supported. Will switch to linear mode.",
                            "For negative or zero frequencies auto bandwidth mode is not supported. Will switch to "
                            "fixed bandwidth mode.",
                            "When using negative frequencies a bandwidth setting smaller or equal to zero is not "
                            "supported. Will force a minimal bandwidth of 10Hz. Set the bandwidth to a positive "
                            "value to avoid this message."}));
}

TEST_F(SweeperSettingsChecksTest, OrderChangeInFixedModeKeepsTheTimeConstant) {
  userSet("bandwidthcontrol", 1);
  userSet("order", 4);
  userSet("bandwidth", 100);
  userSet("order", 8);
  EXPECT_NEAR(settings_.bandwidth, 100 * DemodulatorFilter(8).factorNEBW() / DemodulatorFilter(4).factorNEBW(), 1e-9);
  EXPECT_DOUBLE_EQ(params_.params["bandwidth"].value, settings_.bandwidth);
  EXPECT_DOUBLE_EQ(settings_.settlingTc, DemodulatorFilter(8).settlingTimeConstants(0.01));
  const int restarts = params_.restarts;
  userSet("order", 8);  // the same order again: nothing happens
  EXPECT_EQ(params_.restarts, restarts);
}

TEST_F(SweeperSettingsChecksTest, DeprecatedSettlingTcIsConvertedAndClamped) {
  userSet("order", 4);
  userSet("settling/tc", 1);
  EXPECT_EQ(settings_.settlingInaccuracy, 0.1);
  const double recomputed = DemodulatorFilter(4).settlingTimeConstants(0.1);
  EXPECT_DOUBLE_EQ(settings_.settlingTc, recomputed);
  std::ostringstream expected;
  expected << "Sweeper: Deprecated usage of tc settling time specification. Use settling/inaccuracy instead. "
           << "Will use first order settling behavior to convert " << recomputed << "tc to " << 0.1
           << " inaccuracy setting.";
  EXPECT_EQ(warnings().back(), expected.str());
}

TEST_F(SweeperSettingsChecksTest, NonPositiveBandwidthOutsideAutoModeSwitchesToAuto) {
  userSet("bandwidthcontrol", 0);
  userSet("bandwidth", -1);
  EXPECT_EQ(settings_.bandwidthControl, 2);
  EXPECT_EQ(params_.params["bandwidthcontrol"].value, 2);
  EXPECT_EQ(warnings(), (std::vector<std::string>{"Bandwidth is smaller or equal to zero. Will switch to auto "
                                                  "bandwidth mode. Set the bandwidth to a positive value to avoid "
                                                  "this message."}));
  // Leaving auto mode with a non-positive bandwidth gives 10 Hz without a message.
  userSet("bandwidthcontrol", 1);
  EXPECT_EQ(settings_.bandwidth, 10.0);
  EXPECT_EQ(warnings().size(), 1u);
}

TEST_F(SweeperSettingsChecksTest, StartAboveStopMovesStopOnlyInFixedFrequencyRange) {
  state_.limits.maxFrequency = 1e6;
  settings_.stop = 1e6;
  userSet("start", 1e6);
  EXPECT_DOUBLE_EQ(settings_.start, 1e6 - 0.01);
  EXPECT_DOUBLE_EQ(settings_.stop, 1e6);
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "Sweep start value greater than or equal to stop value. Will adjust stop value."}));
}

TEST_F(SweeperSettingsChecksTest, GridNodeWithDeviceLevel) {
  checks_.gridNodeChanged("/dev8/oscs/1/freq");
  EXPECT_EQ(params_.writes.front(), "device=dev8");
  EXPECT_EQ(settings_.gridNode, "oscs/1/freq");
  EXPECT_TRUE(state_.gridFacts.frequencySweep);
  checks_.gridNodeChanged("awgs/0/sweep/awgtrigs/2");
  EXPECT_TRUE(state_.gridFacts.awgTriggerSweep);
  EXPECT_EQ(state_.gridFacts.awgTriggerMask, 4096u);
  EXPECT_TRUE(settings_.awgControl);
  EXPECT_EQ(params_.params["awgcontrol"].value, 1);
  const GridNodeFacts before = state_.gridFacts;
  EXPECT_THROW(checks_.gridNodeChanged("Oscs/0/freq"), ApiNotFoundException);
  EXPECT_EQ(state_.gridFacts.awgTriggerMask, before.awgTriggerMask);  // the facts keep their values
}

TEST_F(SweeperSettingsChecksTest, IllFormedDeviceListLeavesTheListEmpty) {
  state_.devices.emplace_back("dev1");
  settings_.device = "dev1,,dev2";
  EXPECT_THROW(checks_.deviceChanged(), QVAPIException);
  EXPECT_TRUE(state_.devices.empty());
  EXPECT_EQ(params_.restarts, 0);
  settings_.device = "";
  checks_.deviceChanged();  // an empty text keeps what is there and only restarts
  EXPECT_EQ(params_.restarts, 1);
}

}  // namespace
}  // namespace vexal
