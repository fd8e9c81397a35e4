#include "connection/transport/TransportErrors.h"

#include "foundation/Exceptions.h"

namespace vexal::detail {

std::string transferErrorName(int64_t error) {
  if (error == connectionResetError) return "boost::asio::error::connection_reset";
  if (error == endOfStreamError) return "boost::system::errc::no_such_file_or_directory";
  return std::to_string(error);
}

void handleError(int64_t error, const std::string& direction) {
  if (error == endOfStreamError)
    VEXAL_THROW(QVIOConnectionResetException("Connection lost. Remote error " + transferErrorName(error) +
                                             " during waitAsync() of " + direction + "."));
  if (error == connectionResetError)
    VEXAL_THROW(QVIOConnectionResetException("Connection reset by peer. Error " + transferErrorName(error)));
  VEXAL_THROW(QVIOInternalException("Connection lost. " + direction + " error " + transferErrorName(error) +
                                    " during waitAsync()."));
}

}  // namespace vexal::detail
