// Version values derived from the build's version triple and the commit recorded at build time.
#include "session/LibraryVersion.h"

#include <cstdio>

#include "foundation/VersionInfo.h"

namespace vexal {
namespace {

// Defines kCommitHash; written by cmake/WriteCommitHash.cmake at every build.
#include "CommitHash.inc"

}  // namespace

const std::string& getApiVersion() {
  static const std::string text = [] {
    const VersionInfo version = currentVersionInfo();
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02u.%02u", static_cast<unsigned>(version.major % 100),
                  static_cast<unsigned>(version.minor % 100));
    return std::string(buffer);
  }();
  return text;
}

uint32_t getApiRevision() { return currentVersionInfo().toRevisionNumber(); }

const std::string& getCommitHash() {
  static const std::string text(kCommitHash);
  return text;
}

}  // namespace vexal
