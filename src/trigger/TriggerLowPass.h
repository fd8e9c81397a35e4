// The second-order low-pass filter that level detectors apply to their trigger signal.
#pragma once

#include <cstdint>

namespace vexal {

/// A second-order Butterworth low-pass, designed from the sample interval it observes and the live
/// bandwidth setting. It restarts on every bandwidth change and every timestamp gap and reports its
/// output valid only once it has settled; with a bandwidth of 0 it passes its input through.
///
/// Everything a sample runs through is inline and the filter holds no pointer to itself, so a
/// detector can keep a copy in registers while it works through an event.
class TriggerLowPass {
 public:
  /// Coefficients of a design: b0, b1, b2 of the numerator and a0, a1, a2 of the denominator.
  struct Coefficients {
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a0 = 0.0, a1 = 0.0, a2 = 0.0;
  };

  /// `bandwidth` is the settings field the filter reads at every input (Hz; 0 or below: unfiltered).
  TriggerLowPass(double timeBase, const double* bandwidth) : timeBase_(timeBase), bandwidth_(bandwidth) {}

  /// Filters one input taken at timestamp `t`; true when the output is valid.
  bool step(double x, std::uint64_t t) {
    if (++decimationCounter_ >= decimation_) decimationCounter_ = 0;
    const double bandwidth = *bandwidth_;
    if (bandwidth <= 0) {
      shift(x, x);
      counter_ = 0;
      return true;
    }
    if (bandwidth != designedBandwidth_) {
      counter_ = 0;
      designedBandwidth_ = bandwidth;
    }
    const std::uint64_t dt = t - lastTime_;
    lastTime_ = t;
    // A gap or jitter beyond the tolerance means the design no longer fits the data.
    const auto deviation = static_cast<std::int64_t>(sampleInterval_ - dt);
    if (deviation >= kJitterTolerance || deviation <= -kJitterTolerance) {
      sampleInterval_ = dt;
      counter_ = 0;
      return false;
    }
    if (counter_ == kDesignAt) {
      design(bandwidth);
      ++counter_;
      // Prime the state with the input, so that the output starts at the signal.
      shift(x, x);
      return false;
    }
    const bool ready = counter_ > settleCount_;
    if (!ready) ++counter_;
    shift(x, c_.b0 * x + c_.b1 * x1_ + c_.b2 * x2_ - c_.a1 * y1_ - c_.a2 * y2_);
    return ready;
  }

  /// For callers that take a run of inputs in a loop of their own with the state in registers:
  /// the state such a run changes, whether it may run (the bandwidth is 0 or below, or the filter is
  /// designed for the bandwidth and settled), whether an input at `t` continues at the sample
  /// interval, and one input (as `step` takes it in those states) with its output.
  struct RunState {
    double x1, x2, y1, y2;
    std::uint64_t decimationCounter;
    std::uint64_t lastTime;
  };
  RunState runState() const { return {x1_, x2_, y1_, y2_, decimationCounter_, lastTime_}; }
  void setRunState(const RunState& r) {
    x1_ = r.x1;
    x2_ = r.x2;
    y1_ = r.y1;
    y2_ = r.y2;
    decimationCounter_ = r.decimationCounter;
    lastTime_ = r.lastTime;
    if (*bandwidth_ <= 0) counter_ = 0;
  }
  bool passesThrough() const { return *bandwidth_ <= 0; }
  bool settled() const { return *bandwidth_ > 0 && *bandwidth_ == designedBandwidth_ && counter_ > settleCount_; }
  bool continues(const RunState& r, std::uint64_t t) const {
    const auto deviation = static_cast<std::int64_t>(sampleInterval_ - (t - r.lastTime));
    return deviation < kJitterTolerance && deviation > -kJitterTolerance;
  }
  /// The output of input `x` (itself when passing through).
  template <bool PassThrough>
  double output(const RunState& r, double x) const {
    if constexpr (PassThrough) {
      return x;
    } else {
      return c_.b0 * x + c_.b1 * r.x1 + c_.b2 * r.x2 - c_.a1 * r.y1 - c_.a2 * r.y2;
    }
  }
  template <bool PassThrough>
  void take(RunState& r, double x, std::uint64_t t, double y) const {
    if (++r.decimationCounter >= decimation_) r.decimationCounter = 0;
    // A filter passing through does not look at times.
    if constexpr (!PassThrough) r.lastTime = t;
    r.x2 = r.x1;
    r.x1 = x;
    r.y2 = r.y1;
    r.y1 = y;
  }

  /// The filter output (the latest valid one when `step` returned true).
  double output() const { return y1_; }
  /// 0 on the inputs at which a point of the decimated trigger signal is due.
  std::uint64_t decimationCounter() const { return decimationCounter_; }
  std::uint64_t decimation() const { return decimation_; }
  std::uint64_t settleCount() const { return settleCount_; }
  Coefficients coefficients() const { return c_; }

 private:
  /// Counter value at which the coefficients are designed, and the largest tolerated deviation of a
  /// timestamp step from the sample interval, in ticks.
  static constexpr std::uint64_t kDesignAt = 3;
  static constexpr std::int64_t kJitterTolerance = 16;

  struct Design {
    Coefficients coefficients;
    std::uint64_t settleSamples;
    std::uint64_t settleCount;
    std::uint64_t decimation;
  };
  /// The design for a bandwidth at the observed sample interval (clamped, with a warning, to 0.8 of
  /// the Nyquist frequency).
  static Design designFor(std::uint64_t sampleInterval, double bandwidth, double timeBase);

  void design(double bandwidth) {
    const Design d = designFor(sampleInterval_, bandwidth, timeBase_);
    c_ = d.coefficients;
    settleSamples_ = d.settleSamples;
    settleCount_ = d.settleCount;
    decimation_ = d.decimation;
  }
  void shift(double x, double y) {
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
  }

  double timeBase_;
  std::uint64_t settleCount_ = kDesignAt;
  std::uint64_t counter_ = 0;
  std::uint64_t lastTime_ = 0;
  std::uint64_t sampleInterval_ = 1;
  double designedBandwidth_ = 0.0;
  std::uint64_t decimation_ = 1;
  std::uint64_t decimationCounter_ = 0;
  std::uint64_t settleSamples_ = 0;
  Coefficients c_;
  double x1_ = 0.0, x2_ = 0.0, y1_ = 0.0, y2_ = 0.0;
  const double* bandwidth_;
};

}  // namespace vexal
