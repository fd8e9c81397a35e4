// History-entry names from a counter and the local time.
#include "modules/framework/ChunkNameGenerator.h"

#include <cstdio>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace vexal::detail {

ChunkNameGenerator::ChunkNameGenerator(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return boost::posix_time::microsec_clock::local_time(); };
}

std::string ChunkNameGenerator::generate(uint64_t timestamp) {
  if (timestamp == lastTimestamp_) return currentName_;
  const boost::posix_time::time_duration time = clock_().time_of_day();
  const auto micros = time.total_microseconds() % 1000000;
  // "%H:%M:%S.%f" cut by its last two digits: a resolution of 100 microseconds.
  char text[32];
  std::snprintf(text, sizeof text, "%03u %02d:%02d:%02d.%04d", counter_, static_cast<int>(time.hours()),
                static_cast<int>(time.minutes()), static_cast<int>(time.seconds()), static_cast<int>(micros / 100));
  currentName_ = text;
  lastTimestamp_ = timestamp;
  counter_ = counter_ == 999 ? 0 : counter_ + 1;
  return currentName_;
}

}  // namespace vexal::detail
