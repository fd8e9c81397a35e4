/*
 * Turns a Boost time into text by streaming it through a string stream whose locale carries a
 * facet built from the format; the time-stamp function only picks one of two fixed formats and
 * delegates.
 */
#include "foundation/utilities/TimeFormat.h"

#include <locale>
#include <sstream>

#include <boost/date_time/posix_time/posix_time_io.hpp>

namespace vexal {

std::string formatTimestamp(const boost::posix_time::ptime& time, bool forFileName) {
  return formatTime(time, forFileName ? "%Y%m%d_%H%M%S" : "%Y/%m/%d %H:%M:%S");
}

std::string formatTime(const boost::posix_time::ptime& time, const std::string& format) {
  std::ostringstream stream;
  // The locale takes ownership of the facet.
  stream.imbue(std::locale(stream.getloc(), new boost::posix_time::time_facet(format.c_str())));
  stream << time;
  return stream.str();
}

}  // namespace vexal
