// Version values derived from the build's version triple.
#include "session/LibraryVersion.h"

#include <cstdio>

#include "foundation/utilities/VersionInfo.h"

namespace vexal {
// Never destroyed, as the commit's text: callers keep the address for the life of the process.
const std::string& getApiVersion() {
  static const std::string* const text = new std::string([] {
    const VersionInfo version = currentVersionInfo();
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02u.%02u", static_cast<unsigned>(version.major % 100),
                  static_cast<unsigned>(version.minor % 100));
    return std::string(buffer);
  }());
  return *text;
}

uint32_t getApiRevision() { return currentVersionInfo().toRevisionNumber(); }

}  // namespace vexal
