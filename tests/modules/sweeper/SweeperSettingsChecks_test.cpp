/*
 * Drives the sweeper's settings checks directly, with a parameter registry but without a module
 * thread or a server. A test sets a parameter through the registry, which clamps and stores the
 * value and runs the matching reaction; the reaction may correct other settings and log warnings.
 * Tests then compare the settings structure, the parameter values and the warnings, which have to
 * agree after each correction. Since everything runs in the calling thread, results can be read
 * right after the set.
 */
#include "modules/sweeper/SweeperSettingsChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/utilities/DemodulatorFilter.h"
#include "modules/framework/ModuleParameterRegistry.h"
#include "session/ClientSession.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

/// The parameters the checks reach, declared as the sweeper declares them (limits, bindings and
/// reactions), except "device", whose reaction reads devices from a server and is left out.
class SweeperSettingsChecksTest : public ::testing::Test {
 protected:
  SweeperSettingsChecksTest()
      : session_("127.0.0.1", 1, QV_API_VERSION_6),
        checks_(
            settings_, state_, params_, [this] { ++restarts_; }, [] {}, session_) {
    state_.limits = {0.0, 1e6, false, 0.0};
    SweeperSettings& s = settings_;
    params_.start = registry_.bound("start", s.start, {.onChange = [this] { checks_.startChanged(); }});
    params_.stop = registry_.bound("stop", s.stop, {.onChange = [this] { checks_.stopChanged(); }});
    // bandwidthChanged takes the mode and the bandwidth from before the change. Here only the
    // bandwidth has changed, so the mode passed is the current one.
    params_.bandwidth = registry_.bound("bandwidth", s.bandwidth, {.onChange = [this](double previous) {
                                          checks_.bandwidthChanged(settings_.bandwidthControl, previous);
                                        }});
    params_.bandwidthControl =
        registry_.bound("bandwidthcontrol", s.bandwidthControl,
                        {.limits = {0, 2}, .onChange = [this](int64_t previous) {
                           // The other way round: the mode is the previous one and the bandwidth
                           // the current one.
                           checks_.bandwidthChanged(static_cast<int32_t>(previous), settings_.bandwidth);
                         }});
    params_.order = registry_.bound(
        "order", s.order, {.limits = {0, 8}, .onChange = [this](int64_t previous) { checks_.orderChanged(previous); }});
    params_.xMapping = registry_.bound("xmapping", s.xMapping, {.limits = {0, 1}, .onChange = [this](int64_t previous) {
                                                                  checks_.xMappingChanged(previous != 0);
                                                                }});
    params_.settlingTc = registry_.bound("settling/tc", s.settlingTc,
                                         {.limits = {0.0, 1e6}, .onChange = [this] { checks_.settlingTcChanged(); }});
    // The upper limit of 0.1 is what cuts off the inaccuracy converted from a short settling time.
    params_.settlingInaccuracy =
        registry_.bound("settling/inaccuracy", s.settlingInaccuracy,
                        {.limits = {1e-15, 0.1}, .onChange = [this] { checks_.settlingInaccuracyChanged(); }});
    params_.awgControl = registry_.bound("awgcontrol", s.awgControl, {.limits = {0, 1}});
    // Neither bound to settings_.device nor given a reaction, so tests of the device list write
    // the setting themselves and call deviceChanged.
    params_.device = registry_.unbound<std::string>("device", "");
  }

  /// A user's set of a parameter: clamped, stored, passed to the binding; the reaction runs on a change.
  void userSet(const std::string& name, double value) { registry_.find("/" + name)->setDouble(value); }

  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& [severity, text] : logs_.records()) {
      if (severity == logging::Severity::warning) out.push_back(text);
    }
    return out;
  }

  SweeperSettings settings_;
  SweeperDeviceState state_;
  detail::ModuleParameterRegistry registry_;
  SweeperParameters params_;
  // Counts the calls of the restart callback, so a test can tell whether a change was acted on or
  // ignored.
  int restarts_ = 0;
  ClientSession session_;
  // Declared after the settings, state, parameters and session it is built with, because members
  // are constructed in the order of declaration and destroyed in reverse.
  SweeperSettingsChecks checks_;
  test::LogCapture logs_;
};

TEST_F(SweeperSettingsChecksTest, NegativeStopCorrectsRangeMappingModeAndBandwidth) {
  userSet("xmapping", 1);
  params_.bandwidth.setSilent(-1.0);
  // Written straight into the settings, past the parameter, so that startChanged does not run
  // before the stop is set.
  settings_.start = 1000;
  userSet("stop", -5);
  EXPECT_EQ(settings_.start, 0.0);
  EXPECT_EQ(settings_.stop, 0.01);
  // The correction has to reach the parameter as well as the setting; otherwise a client would go
  // on reading the old start.
  EXPECT_EQ(params_.start.value(), 0.0);
  EXPECT_FALSE(settings_.xMapping);
  EXPECT_EQ(params_.xMapping.value(), 0);
  EXPECT_EQ(settings_.bandwidthControl, 1);
  EXPECT_EQ(settings_.bandwidth, 10.0);
  // The comparison fixes the order too: range first, then mapping, bandwidth mode and finally the
  // bandwidth, each correction leading to the next.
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
  // In fixed mode the bandwidth is the user's own number, so an order change has to rescale it to
  // leave the time constant alone.
  userSet("bandwidthcontrol", 1);
  userSet("order", 4);
  userSet("bandwidth", 100);
  userSet("order", 8);
  // At a constant time constant the bandwidth is proportional to the filter's NEBW factor, so 100
  // at order 4 becomes 100 times the factor of order 8 over that of order 4.
  EXPECT_NEAR(settings_.bandwidth, 100 * DemodulatorFilter(8).factorNEBW() / DemodulatorFilter(4).factorNEBW(), 1e-9);
  EXPECT_DOUBLE_EQ(params_.bandwidth.value(), settings_.bandwidth);
  // The settling time depends on the order too and is computed again for the unchanged inaccuracy
  // of 0.01.
  EXPECT_DOUBLE_EQ(settings_.settlingTc, DemodulatorFilter(8).settlingTimeConstants(0.01));
  const int restarts = restarts_;
  userSet("order", 8);  // the same order again: nothing happens
  EXPECT_EQ(restarts_, restarts);
}

TEST_F(SweeperSettingsChecksTest, DeprecatedSettlingTcIsConvertedAndClamped) {
  userSet("order", 4);
  userSet("settling/tc", 1);
  EXPECT_EQ(settings_.settlingInaccuracy, 0.1);
  // The requested value of 1 does not survive: the clamped inaccuracy of 0.1 is converted back
  // with the order 4 filter.
  const double recomputed = DemodulatorFilter(4).settlingTimeConstants(0.1);
  EXPECT_DOUBLE_EQ(settings_.settlingTc, recomputed);
  std::ostringstream expected;
  expected << "Sweeper: Deprecated usage of tc settling time specification. Use settling/inaccuracy instead. "
           << "Will use first order settling behavior to convert " << recomputed << "tc to " << 0.1
           << " inaccuracy setting.";
  // The message names the recomputed time constant and not the 1 that was set, so it has to be
  // built after the correction.
  EXPECT_EQ(warnings().back(), expected.str());
}

TEST_F(SweeperSettingsChecksTest, NonPositiveBandwidthOutsideAutoModeSwitchesToAuto) {
  // Mode 0 is neither fixed (1) nor auto (2), which shows that the switch to auto is not limited
  // to fixed mode.
  userSet("bandwidthcontrol", 0);
  userSet("bandwidth", -1);
  EXPECT_EQ(settings_.bandwidthControl, 2);
  EXPECT_EQ(params_.bandwidthControl.value(), 2);
  EXPECT_EQ(warnings(), (std::vector<std::string>{"Bandwidth is smaller or equal to zero. Will switch to auto "
                                                  "bandwidth mode. Set the bandwidth to a positive value to avoid "
                                                  "this message."}));
  // Leaving auto mode with a non-positive bandwidth gives 10 Hz without a message.
  userSet("bandwidthcontrol", 1);
  EXPECT_EQ(settings_.bandwidth, 10.0);
  // Still the one warning from before, so the step to 10 Hz was silent.
  EXPECT_EQ(warnings().size(), 1u);
}

TEST_F(SweeperSettingsChecksTest, StartAboveStopMovesStopOnlyInFixedFrequencyRange) {
  state_.limits.maxFrequency = 1e6;
  // Places stop on the upper limit, which leaves no room above it. A start of 1e6 would need a
  // stop of 1e6 + 0.01, so stop remains at the limit and start moves down by 0.01, although the
  // warning speaks of the stop value.
  settings_.stop = 1e6;
  userSet("start", 1e6);
  EXPECT_DOUBLE_EQ(settings_.start, 1e6 - 0.01);
  EXPECT_DOUBLE_EQ(settings_.stop, 1e6);
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "Sweep start value greater than or equal to stop value. Will adjust stop value."}));
}

TEST_F(SweeperSettingsChecksTest, GridNodeWithDeviceLevel) {
  checks_.gridNodeChanged("/dev8/oscs/1/freq");
  // The path is split: its first level goes to the device parameter and the rest, without a
  // leading slash, becomes the grid node.
  EXPECT_EQ(params_.device.value(), "dev8");
  EXPECT_EQ(settings_.gridNode, "oscs/1/freq");
  EXPECT_TRUE(state_.gridFacts.frequencySweep);
  checks_.gridNodeChanged("awgs/0/sweep/awgtrigs/2");
  EXPECT_TRUE(state_.gridFacts.awgTriggerSweep);
  EXPECT_EQ(state_.gridFacts.awgTriggerMask, 4096u);
  // Choosing an AWG trigger as the grid turns AWG control on by itself, in the setting and in the
  // parameter.
  EXPECT_TRUE(settings_.awgControl);
  EXPECT_EQ(params_.awgControl.value(), 1);
  const GridNodeFacts before = state_.gridFacts;
  // The path is analysed before the facts are replaced, so a refused node leaves those of the last
  // accepted one.
  EXPECT_THROW(checks_.gridNodeChanged("Oscs/0/freq"), ApiNotFoundException);
  EXPECT_EQ(state_.gridFacts.awgTriggerMask, before.awgTriggerMask);  // the facts keep their values
}

TEST_F(SweeperSettingsChecksTest, IllFormedDeviceListLeavesTheListEmpty) {
  // A device from an earlier setting; it must not stay in use once a list that cannot be read has
  // replaced that setting.
  state_.devices.emplace_back("dev1");
  settings_.device = "dev1,,dev2";
  EXPECT_THROW(checks_.deviceChanged(), QVAPIException);
  EXPECT_TRUE(state_.devices.empty());
  // The exception comes before the restart callback, so a refused list does not restart a
  // measurement.
  EXPECT_EQ(restarts_, 0);
  settings_.device = "";
  checks_.deviceChanged();  // an empty text keeps what is there and only restarts
  EXPECT_EQ(restarts_, 1);
}

}  // namespace
}  // namespace vexal
