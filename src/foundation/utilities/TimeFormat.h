// The library's two time-stamp texts (for file names and for display) and the general formatter behind them.
#pragma once

#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

namespace vexal {

/// "20220228_141503" when forFileName is set, "2022/02/28 14:15:03" otherwise.
std::string formatTimestamp(const boost::posix_time::ptime& time, bool forFileName);

/// The time written through a date-time facet with a strftime-like format.
std::string formatTime(const boost::posix_time::ptime& time, const std::string& format);

}  // namespace vexal
