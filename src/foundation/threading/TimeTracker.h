// Shared nanosecond clock snapshot that many time-outs test against, and the time-seeded generator.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>

namespace vexal {

/// One reading of the monotonic clock in nanoseconds, refreshed on demand and shared by several
/// `Timeout` objects so that one clock read serves many deadline tests; they hold it by shared pointer.
class TimeTracker {
 public:
  /// Source of nanosecond readings; the default reads the performance counter.
  using Clock = std::function<int64_t()>;

  /// Reads the clock at once.
  explicit TimeTracker(Clock clock = {});

  /// Replaces the current time with a new reading of the clock.
  void update() { now_ = clock_(); }

  /// The time of the last reading, in nanoseconds since the clock's arbitrary origin.
  int64_t now() const { return now_; }

 private:
  Clock clock_;
  int64_t now_;
};

/// A 64-bit Mersenne Twister seeded with the absolute value of the current clock in nanoseconds.
std::mt19937_64 createTimeSeededGenerator();

}  // namespace vexal
