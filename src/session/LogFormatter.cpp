/*
 * Holds the defaults and number helpers that the script styles share; each style overrides what
 * its syntax needs.
 */
#include "session/LogFormatter.h"

#include <cstdio>
#include <sstream>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "foundation/utilities/TimeFormat.h"

namespace vexal {

LocalTimeSource systemLocalTime() {
  return [] { return boost::posix_time::second_clock::local_time(); };
}

// Nine significant digits at most, so 0.1 stays "0.1" and 1234567890 becomes "1.23456789e+09"; 64
// bytes hold the longest such text.
std::string logNumberText(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.9g", value);
  return buffer;
}

std::string LogFormatter::timeText() const { return formatTimestamp(clock_(), false); }

std::string LogFormatter::flagsArgument(uint32_t, uint32_t flags) const {
  return logNumberText(static_cast<double>(flags));
}

std::string LogFormatter::vectorValue(const VectorParams& vector) const { return makeVectorDummyVar(vector); }

// The stream's default precision gives six significant digits, fewer than logNumberText. The sign
// stays with the number: 1-2i with " + " and "i" gives "1 + -2i".
std::string streamComplex(std::complex<double> value, const std::string& between, const std::string& after) {
  std::ostringstream text;
  text << value.real() << between << value.imag() << after;
  return text.str();
}

}  // namespace vexal
