// Running mean and variance of a PID error stream, and the cost the tuner minimises.
#pragma once

#include <cstdint>

namespace vexal::pid {

/// Welford's running mean and sum of squared deviations of the error samples of one tuning trial.
class ErrorStatistics {
 public:
  void add(double value) {
    ++count_;
    const double newMean = mean_ + (value - mean_) / static_cast<double>(count_);
    m2_ += (value - newMean) * (value - mean_);
    mean_ = newMean;
  }

  std::uint64_t count() const { return count_; }

  /// The squared population variance plus the squared mean: both noise and offset count. NaN
  /// without samples.
  double cost() const {
    const double variance = m2_ / static_cast<double>(count_);
    return variance * variance + mean_ * mean_;
  }

 private:
  std::uint64_t count_ = 0;
  double mean_ = 0.0;
  double m2_ = 0.0;
};

}  // namespace vexal::pid
