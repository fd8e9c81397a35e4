/*
 * Turns a system error number into an exception with a readable reason, and reads the number back
 * from a caught one.
 */
#include "foundation/utilities/FileError.h"

#include <cstring>

#include <boost/exception/get_error_info.hpp>

#include "foundation/Exceptions.h"

namespace vexal {

void throwFileError(const std::string& what, const std::string& path, int error) {
  VEXAL_THROW(QVAPIException("Failed to " + what + " file '" + path + "': " + std::strerror(error) + ".")
              << boost::errinfo_errno(error));
}

int fileErrorNumber(const std::exception& error) {
  // Null when the exception carries no such number.
  const int* number = boost::get_error_info<boost::errinfo_errno>(error);
  return number ? *number : 0;
}

}  // namespace vexal
