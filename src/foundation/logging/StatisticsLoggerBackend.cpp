/*
 * Tallies log records by using the numeric severity as the index into an array of counters, which
 * count reads back.
 */
#include "foundation/logging/StatisticsLoggerBackend.h"

#include <boost/log/attributes/value_extraction.hpp>

namespace vexal::logging {

void StatisticsLoggerBackend::consume(const boost::log::record_view& record) {
  const auto severity = boost::log::extract<Severity>("Severity", record);
  // Extraction yields nothing when the record has no "Severity" attribute or one of another type;
  // such a record is left uncounted.
  if (!severity) {
    return;
  }
  const auto index = static_cast<int32_t>(*severity);
  if (index >= 0 && index < static_cast<int32_t>(counters_.size())) {
    ++counters_[static_cast<std::size_t>(index)];
  }
}

uint64_t StatisticsLoggerBackend::count(Severity severity) const {
  const auto index = static_cast<int32_t>(severity);
  if (index < 0 || index >= static_cast<int32_t>(counters_.size())) {
    return 0;
  }
  return counters_[static_cast<std::size_t>(index)];
}

}  // namespace vexal::logging
