// The error every file writer raises when the system refuses to open, write or close one of its files.
#pragma once

#include <string>

#include <boost/exception/errinfo_errno.hpp>

namespace vexal {

/// Raises `QVAPIException` "Failed to <what> file '<path>': <system reason>.", carrying the system's
/// error number as `boost::errinfo_errno`, for a caller that words the failure in its own message.
[[noreturn]] void throwFileError(const std::string& what, const std::string& path, int error);

/// The system's error number that a file error carries; 0 for any other exception.
int fileErrorNumber(const std::exception& error);

}  // namespace vexal
