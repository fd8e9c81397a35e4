// Sink backend that counts log records per severity (Boost.Log inside: logging sources only).
#pragma once

#include "foundation/logging/Severity.h"

#include <boost/log/core/record_view.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

#include <array>
#include <cstdint>

namespace vexal::logging {

/// Counts every record it is given by severity; records with another value are not counted.
class StatisticsLoggerBackend : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
 public:
  void consume(const boost::log::record_view& record);

  uint64_t count(Severity severity) const;

 private:
  std::array<uint64_t, 7> counters_{};
};

using StatisticsSink = boost::log::sinks::synchronous_sink<StatisticsLoggerBackend>;

/// The statistics sink of the most recent start of logging; empty before the first start.
boost::shared_ptr<StatisticsSink> statisticsSink();

}  // namespace vexal::logging
