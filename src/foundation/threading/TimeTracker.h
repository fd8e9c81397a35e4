// Shared nanosecond clock snapshot that many time-outs test against, and the time-seeded generator.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>

namespace vexal {

/// One reading of the monotonic clock in nanoseconds, refreshed on demand and shared by several
/// `Timeout` objects so that one clock read serves many deadline tests. Always owned by a shared pointer.
class TimeTracker : public std::enable_shared_from_this<TimeTracker> {
public:
  /// Source of nanosecond readings; the default reads the performance counter.
  using Clock = std::function<int64_t()>;

  /// Reads the clock at once.
  explicit TimeTracker(Clock clock = {});

  /// Replaces the current time with a new reading of the clock.
  void update() { m_now = m_clock(); }

  /// The time of the last reading, in nanoseconds since the clock's arbitrary origin.
  int64_t now() const { return m_now; }

private:
  Clock m_clock;
  int64_t m_now;
};

/// A 64-bit Mersenne Twister seeded with the absolute value of the current clock in nanoseconds.
std::mt19937_64 createTimeSeededGenerator();

} // namespace vexal
