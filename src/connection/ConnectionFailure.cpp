/*
 * Builds the messages of failed data-server connections and throws the exceptions that carry them.
 * Corrupted data is logged first and then thrown as `CorruptedDataException`. Code that catches a
 * transport failure passes it through `rethrowConnectionFailure`, which takes its text from
 * `closedConnectionText`.
 */
#include "connection/ConnectionFailure.h"

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/info.hpp>
#include <boost/exception_ptr.hpp>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"

namespace vexal {

const char* const corruptedDataText =
    "Corrupted data detected in the communication between an API session and the data server.";

const char* const lostFramingText =
    "Corrupted data detected in the communication between an API session and the data server. Its messages "
    "could no longer be told apart, so the connection was closed: connect again to go on.";

std::string closedConnectionText(const std::string& owner) {
  std::string text = "Connection lost. The data server closed the connection";
  if (!owner.empty()) text += " of the " + owner;
  return text + ".";
}

std::string connectFailureText(const std::string& host, uint16_t port) {
  return "Could not connect to a Tessaline data server on host '" + host + "' and port " + std::to_string(port) +
         ". Make sure that the server is running, host / port names are correct, API / DataServer versions match.";
}

CorruptedDataException::CorruptedDataException() : QVException(corruptedDataText) {}

CorruptedDataException::CorruptedDataException(const std::string& text) : QVException(text) {}

void reportCorruptedData() {
  VEXAL_LOG(error) << corruptedDataText;
  VEXAL_THROW(CorruptedDataException());
}

void reportLostFraming() {
  VEXAL_LOG(error) << lostFramingText;
  VEXAL_THROW(CorruptedDataException(lostFramingText));
}

void rethrowConnectionFailure(const std::string& owner, bool peerGone) {
  try {
    // Throws the exception in flight again so that the handlers below can sort it by type. With
    // none in flight, a bare `throw` ends in `std::terminate`.
    throw;
  } catch (const QVIOConnectionResetException&) {
    VEXAL_THROW(QVIOConnectionResetException(closedConnectionText(owner))
                << boost::errinfo_nested_exception(boost::current_exception()));
  } catch (const QVIOException&) {
    // A transport error alone does not prove that the peer closed: with `peerGone` false it goes
    // on unchanged, its own text included.
    if (!peerGone) throw;
    VEXAL_THROW(QVIOConnectionResetException(closedConnectionText(owner))
                << boost::errinfo_nested_exception(boost::current_exception()));
  }
}

}  // namespace vexal
