// Clock snapshot and time-seeded generator.
#include "foundation/threading/TimeTracker.h"

#include "foundation/platform/Platform.h"

#include <cstdlib>

namespace vexal {

TimeTracker::TimeTracker(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(&platform::monotonicNanoseconds)), m_now(m_clock()) {}

std::mt19937_64 createTimeSeededGenerator() {
  return std::mt19937_64(static_cast<uint64_t>(std::llabs(platform::monotonicNanoseconds())));
}

} // namespace vexal
