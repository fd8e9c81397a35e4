/*
 * Carries a system error number in an exception both as text in the message and as attached data,
 * from which the reason is looked up again.
 */
#include "fileformats/common/FileError.h"

#include <cstring>

#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>

#include "foundation/Exceptions.h"

namespace vexal {

void throwFileError(const std::string& what, const std::string& path, int error) {
  VEXAL_THROW(QVAPIException("Failed to " + what + " file '" + path + "': " + std::strerror(error) + ".")
              << FileErrorNumber(error));
}

std::string fileErrorReason(const std::exception& failure) {
  // A cast across unrelated bases: null for a failure without `boost::exception`, hence the empty
  // reason.
  const auto* carrier = dynamic_cast<const boost::exception*>(&failure);
  const int* error = carrier != nullptr ? boost::get_error_info<FileErrorNumber>(*carrier) : nullptr;
  return error != nullptr ? std::strerror(*error) : std::string();
}

}  // namespace vexal
