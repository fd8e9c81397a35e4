// The error every file writer raises when the system refuses to open, write or close one of its files.
#pragma once

#include <string>

namespace vexal {

/// Raises `QVAPIException` "Failed to <what> file '<path>': <system reason>.".
[[noreturn]] void throwFileError(const std::string& what, const std::string& path, int error);

}  // namespace vexal
