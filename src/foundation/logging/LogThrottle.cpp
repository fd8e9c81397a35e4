#include "foundation/logging/LogThrottle.h"

#include "foundation/platform/Platform.h"

#include <mutex>

namespace vexal::logging {
namespace {

constexpr int64_t nanosecondsPerSecond = 1'000'000'000;

}  // namespace

uint64_t fnv1a64(std::string_view text) noexcept {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

LogThrottle::LogThrottle(Clock clock) : clock_(std::move(clock)) {}

LogThrottle& LogThrottle::instance() {
  // A function-local static: built once, by the first caller, with the other threads waiting for it.
  static LogThrottle throttle(&::vexal::platform::monotonicNanoseconds);
  return throttle;
}

bool LogThrottle::allow(std::chrono::seconds interval, std::string_view text) {
  const uint64_t key = fnv1a64(text);
  const int64_t now = clock_();
  std::lock_guard lock(mutex_);

  const auto found = entries_.find(key);
  const bool pass =
      found == entries_.end() || now - found->second.passedAtNanoseconds > interval.count() * nanosecondsPerSecond;

  // Expiry uses each entry's own interval, so a text throttled with a long interval elsewhere is
  // not forgotten early because another call passed a short one.
  std::erase_if(entries_, [now](const auto& item) {
    return now - item.second.passedAtNanoseconds > item.second.intervalSeconds * nanosecondsPerSecond;
  });

  if (pass) {
    // A surviving entry keeps its time: a passing record does not restart somebody else's interval.
    entries_.try_emplace(key, Entry{interval.count(), now});
  }
  return pass;
}

void LogThrottle::forget(std::string_view text) {
  const uint64_t key = fnv1a64(text);
  std::lock_guard lock(mutex_);
  entries_.erase(key);
}

std::size_t LogThrottle::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace vexal::logging
