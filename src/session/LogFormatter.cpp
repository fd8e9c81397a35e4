#include "session/LogFormatter.h"

#include <sstream>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "foundation/utilities/TimeFormat.h"

namespace vexal {

LocalTimeSource systemLocalTime() {
  return [] { return boost::posix_time::second_clock::local_time(); };
}

std::string LogFormatter::timeText() const { return formatTimestamp(clock_(), false); }

std::string streamComplex(std::complex<double> value, const std::string& between, const std::string& after) {
  std::ostringstream text;
  text << value.real() << between << value.imag() << after;
  return text.str();
}

}  // namespace vexal
