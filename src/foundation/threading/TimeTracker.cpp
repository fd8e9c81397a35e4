// Clock snapshot and time-seeded generator.
#include "foundation/threading/TimeTracker.h"

#include "foundation/platform/Platform.h"

#include <cstdlib>

namespace vexal {

// Takes the tracker's readings and the generator's seed from the platform's monotonic clock,
// unless the tracker is given another; clock_ must stay declared before now_, whose first value
// calls it.
TimeTracker::TimeTracker(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(&platform::monotonicNanoseconds)),
      now_(clock_()) {}

std::mt19937_64 createTimeSeededGenerator() {
  // The reading is the whole seed, so equal readings give equal sequences.
  return std::mt19937_64(static_cast<uint64_t>(std::llabs(platform::monotonicNanoseconds())));
}

}  // namespace vexal
