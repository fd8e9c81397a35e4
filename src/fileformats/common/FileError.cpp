#include "fileformats/common/FileError.h"

#include <cstring>

#include "foundation/Exceptions.h"

namespace vexal {

void throwFileError(const std::string& what, const std::string& path, int error) {
  VEXAL_THROW(QVAPIException("Failed to " + what + " file '" + path + "': " + std::strerror(error) + "."));
}

}  // namespace vexal
