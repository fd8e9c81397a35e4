// The process-wide memory of recently logged throttled texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>

namespace vexal::logging {

/// 64-bit FNV-1a hash of a text: the key under which the throttle remembers it.
uint64_t fnv1a64(std::string_view text) noexcept;

/// Decides whether a throttled text may be logged: a text passes unless the same hash passed less
/// than (or exactly) the interval ago. Entries expire after their own interval.
class LogThrottle {
 public:
  /// Nanoseconds of a monotonic clock.
  using Clock = std::function<int64_t()>;

  /// A throttle reading the given clock; the process-wide one reads the steady clock.
  explicit LogThrottle(Clock clock);
  LogThrottle(const LogThrottle&) = delete;
  LogThrottle& operator=(const LogThrottle&) = delete;

  static LogThrottle& instance();

  bool allow(std::chrono::seconds interval, std::string_view text);
  /// Forgets that the text passed: its next record passes. For a test that counts the records of one
  /// text in a process where an earlier test (or repetition) may have logged it.
  void forget(std::string_view text);

  /// Number of remembered texts.
  std::size_t size() const;

 private:
  struct Entry {
    int64_t intervalSeconds;
    int64_t passedAtNanoseconds;
  };

  Clock clock_;
  mutable std::mutex mutex_;
  std::map<uint64_t, Entry> entries_;
};

}  // namespace vexal::logging
