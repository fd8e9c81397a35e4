// The edge and pulse detectors against a sample-by-sample rendering of the rules, over long noisy
// signals cut into events of random sizes: the loop that takes the samples staying on their side of
// the level without the full steps must give the same triggers and trigger signal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "trigger/LevelTriggers.h"
#include "trigger/TriggerLowPass.h"
#include "trigger/support/TriggerEvents.h"

namespace vexal {
namespace {

// Feeds one noisy sine both to a detector, in random blocks, and to Reference, one sample at a
// time, then compares what they collected. Both read the same settings object, which is filled in
// before either is built. Reference keeps its state from sample to sample, so samples must arrive
// in time order. The trigger list is kept across blocks, so the event limit acts on the whole run.
constexpr double kSteadyTimeBase = 1.0 / 60e6;
// In ticks: 3750 / 60e6 is 62.5 µs, or 16000 samples a second.
constexpr uint64_t kInterval = 3750;

// The rules one sample at a time, as written: filter, record, start delay, edge or pulse rule.
struct Reference {
  // Keeps a reference to the settings, which must therefore outlive it.
  explicit Reference(const TriggerSettings& s) : s(s), filter(kSteadyTimeBase, &s.bandwidth) {}

  void sample(uint64_t t, double x, uint32_t bits, uint64_t maxEvents) {
    if (!filter.step(x, t)) return;
    const double y = filter.output();
    if (filter.decimationCounter() == 0) signal.emplace_back(t, y);
    if (first) {
      first = false;
      // The delay must be zero or negative here: -0.01 s becomes about 600000 ticks, or 160
      // intervals.
      startEnd = t + static_cast<uint64_t>(-s.delay / kSteadyTimeBase);
    }
    // Leaves before previousD is set, so the first sample after the delay has no predecessor and
    // cannot fire.
    if (t <= startEnd) return;
    const double d = y - s.level;
    bool accepted = false;
    const auto candidate = [&] {
      // Holdoff runs from the last interpolated crossing to this sample's time, not to the new
      // crossing.
      if (triggered && t - last <= static_cast<uint64_t>(s.holdoffTime / kSteadyTimeBase)) return;
      triggered = true;
      // The quotient is zero or negative for both directions, so subtracting it moves forward.
      // With previousD -0.5, d 1.5 and 3750 ticks between, it is -937.5, cut to -937, and the
      // trigger lies 937 ticks after previousTime. The step through int64_t is needed because a
      // negative double has no uint64_t value.
      last = previousTime -
             static_cast<uint64_t>(static_cast<int64_t>(double(t - previousTime) * previousD / (d - previousD)));
      accepted = true;
    };
    const bool pulse = s.type == 3;
    const double width = double(t - pulseStart) * kSteadyTimeBase;
    const bool inWindow = !pulse || (s.pulseMin < width && width <= s.pulseMax);
    if (d > 0 && !high) {
      // A pulse ends on the opposite edge, so the edge bits swap: bit 1 selects positive pulses,
      // which end in a fall.
      if (hasPrevious && previousD <= 0 && armed && (s.edge & (pulse ? 2 : 1)) && inWindow) candidate();
      if (d >= s.hysteresisAbove) {
        armed = high = true;
        pulseStart = t;
      }
    } else if (d < 0 && high) {
      if (hasPrevious && previousD >= 0 && armed && (s.edge & (pulse ? 1 : 2)) && inWindow) candidate();
      if (d <= s.hysteresisBelow) {
        armed = true;
        high = false;
        pulseStart = t;
      }
    } else if (!armed) {
      // Until one limit is reached, nothing may fire. A value of exactly 0 with both limits at 0
      // counts as low, as this test comes first.
      if (d <= s.hysteresisBelow) {
        armed = true;
        high = false;
      } else if (d >= s.hysteresisAbove) {
        armed = high = true;
      }
    }
    previousD = d;
    previousTime = t;
    hasPrevious = true;
    // Tested before appending, so the list can reach maxEvents + 1; a dropped trigger has still
    // moved the holdoff start.
    if (accepted && triggers.size() <= maxEvents) triggers.push_back({last, bits});
  }

  const TriggerSettings& s;
  TriggerLowPass filter;
  bool first = true, hasPrevious = false, armed = false, high = false, triggered = false;
  uint64_t startEnd = 0, previousTime = 0, pulseStart = 0, last = 0;
  double previousD = 0.0;
  SampleVector<CoreDouble> signal;
  TriggerList triggers;
};

struct Case {
  int64_t type;
  double bandwidth;
  int64_t edge;
  double hysteresis;
  double holdoffTime;
};

class SteadyRun : public ::testing::TestWithParam<Case> {};

TEST_P(SteadyRun, GivesWhatTheRulesGiveSampleBySample) {
  const Case& c = GetParam();
  TriggerSettings settings(0);
  settings.source = 0;
  settings.type = c.type;
  settings.edge = c.edge;
  settings.bandwidth = c.bandwidth;
  settings.holdoffTime = c.holdoffTime;
  settings.delay = -0.01;
  settings.pulseMin = 0.002;
  settings.pulseMax = 0.03;
  settings.setHysteresis(c.hysteresis);
  Reference reference(settings);
  std::unique_ptr<qvTrigger> detector;
  if (c.type == 3) {
    detector = std::make_unique<qvPulseTrigger<CoreDemodSample>>(kSteadyTimeBase, &settings);
  } else {
    detector = std::make_unique<qvAnalogTrigger<CoreDemodSample>>(kSteadyTimeBase, &settings);
  }
  std::mt19937_64 random(7);
  std::normal_distribution<double> noise(0.0, 0.1);
  std::uniform_int_distribution<int> blockSize(1, 3000);
  test::TriggerEventBuffer events;
  TriggerList triggers;
  uint64_t n = 0;
  // 200000 samples last 12.5 s, about 462 sine periods, so one trigger a period is enough to pass
  // this limit.
  const uint64_t maxEvents = 400;
  while (n < 200000) {
    std::vector<QVDemodSample> block;
    for (int k = blockSize(random); k > 0; --k, ++n) {
      const double x = std::sin(2 * 3.141592653589793 * 37.0 * double(n) * kInterval * kSteadyTimeBase) + noise(random);
      // The sample number serves as trigger bits, so a trigger taken from the wrong sample shows
      // up.
      block.push_back(test::demod(1000000 + n * kInterval, x, static_cast<uint32_t>(n)));
      reference.sample(block.back().timeStamp, x, block.back().trigger, maxEvents);
    }
    detector->process(events.make(QV_VALUE_TYPE_DEMOD_SAMPLE, block), triggers, maxEvents, 0);
  }
  SampleVector<CoreDouble> signal;
  detector->takeTriggerSignal(signal);
  // Keeps two nearly empty lists from passing as agreement.
  ASSERT_GT(reference.triggers.size(), 10u);
  EXPECT_EQ(triggers, reference.triggers);
  ASSERT_EQ(signal.size(), reference.signal.size());
  for (std::size_t i = 0; i < signal.size(); ++i) {
    ASSERT_EQ(signal[i].timestamp, reference.signal[i].timestamp) << i;
    ASSERT_EQ(signal[i].value, reference.signal[i].value) << i;
  }
}

// Both kinds run with bandwidth 0 and 60; only the edge runs on both edges have a holdoff.
INSTANTIATE_TEST_SUITE_P(EdgeAndPulse, SteadyRun,
                         ::testing::Values(Case{1, 0.0, 1, 0.2, 0.0}, Case{1, 0.0, 3, 0.0, 0.01},
                                           Case{1, 60.0, 1, 0.1, 0.0}, Case{1, 60.0, 3, 0.05, 0.005},
                                           Case{3, 0.0, 1, 0.1, 0.0}, Case{3, 60.0, 3, 0.1, 0.0}));

}  // namespace
}  // namespace vexal
