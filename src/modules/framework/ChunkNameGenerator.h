// Short names of history entries: a running three-digit number and the local time of naming.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

namespace vexal::detail {

/// Names the history entries of one module ("000 14:03:22.1234"); the number counts names, 000 to
/// 999 and around again, and the time is the host's local time when the name was made. Used only on
/// its module's thread.
class ChunkNameGenerator {
 public:
  /// Local wall-clock time with microsecond resolution; throws std::runtime_error when the host
  /// cannot convert to local time.
  using Clock = std::function<boost::posix_time::ptime()>;

  /// The clock defaults to the host's local time.
  explicit ChunkNameGenerator(Clock clock = {});

  /// The name of the entry with this time stamp: the same name again for the time stamp of the last
  /// call (the first call's comparison is with 0), else the next number with the time now.
  std::string generate(uint64_t timestamp);

 private:
  Clock clock_;
  uint32_t counter_ = 0;
  uint64_t lastTimestamp_ = 0;
  std::string currentName_;
};

}  // namespace vexal::detail
