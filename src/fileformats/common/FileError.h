// The error every file writer raises when the system refuses to open, write or close one of its files.
#pragma once

#include <exception>
#include <string>

#include <boost/exception/error_info.hpp>

namespace vexal {

/// The system's error number of a file error, carried by the exception beside its message.
using FileErrorNumber = boost::error_info<struct FileErrorNumberTag, int>;

/// Raises `QVAPIException` "Failed to <what> file '<path>': <system reason>.", carrying `error` as its
/// `FileErrorNumber`.
[[noreturn]] void throwFileError(const std::string& what, const std::string& path, int error);

/// The system's reason ("Read-only file system") of a failure raised by `throwFileError`; empty for any
/// other failure.
std::string fileErrorReason(const std::exception& failure);

}  // namespace vexal
