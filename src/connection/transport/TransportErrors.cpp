/*
 * Turns numeric transfer errors into exceptions and resolver errors into readable text. Losing the
 * peer, by end of stream or reset, gets its own exception type, so callers can tell it from other
 * failures.
 */
#include "connection/transport/TransportErrors.h"

#include <boost/asio/error.hpp>

#include "foundation/Exceptions.h"

namespace vexal::detail {

std::string transferErrorName(int64_t error) {
  if (error == connectionResetError) return "boost::asio::error::connection_reset";
  // Only the number arrives here, without its category: end of stream is 2 in the networking
  // library, and this text is the name of 2 among the system errors.
  if (error == endOfStreamError) return "boost::system::errc::no_such_file_or_directory";
  return std::to_string(error);
}

void handleError(int64_t error, const std::string& direction) {
  if (error == endOfStreamError)
    VEXAL_THROW(QVIOConnectionResetException("Connection lost. Remote error " + transferErrorName(error) +
                                             " during waitAsync() of " + direction + "."));
  if (error == connectionResetError)
    VEXAL_THROW(QVIOConnectionResetException("Connection reset by peer. Error " + transferErrorName(error)));
  // A broken pipe ends up here too: 32 with "Write" gives "Connection lost. Write error 32 during
  // waitAsync()."
  VEXAL_THROW(QVIOInternalException("Connection lost. " + direction + " error " + transferErrorName(error) +
                                    " during waitAsync()."));
}

std::string unresolvedHostText(const std::string& host, const boost::system::error_code& error) {
  namespace errors = boost::asio::error;
  std::string reason;
  // These comparisons cover the category as well as the number, so an equal number from another
  // category falls through to the system's own text.
  if (error == errors::host_not_found) {
    reason = "no host of that name is known";
  } else if (error == errors::host_not_found_try_again) {
    reason = "the name service did not answer, try again later";
  } else if (error == errors::no_recovery) {
    reason = "the name service failed";
  } else if (error == errors::no_data) {
    reason = "the name has no IPv4 address";
  } else {
    // The system's own words for it; the category and number, which mean nothing to a reader, go.
    reason = error.message();
  }
  return "The host name '" + host + "' could not be resolved: " + reason + ".";
}

}  // namespace vexal::detail
