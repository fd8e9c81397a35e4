// The commit recorded at build time. It has an object library of its own (see CMakeLists.txt), so
// that a new commit recompiles this file and relinks only what reports the commit.
#include "session/LibraryVersion.h"

namespace vexal {
namespace {

// Defines kCommitHash; written by cmake/WriteCommitHash.cmake at every build.
#include "CommitHash.inc"

}  // namespace

const std::string& getCommitHash() {
  // Never destroyed: a C caller keeps the address for the life of the process, its exit included.
  static const std::string* const text = new std::string(kCommitHash);
  return *text;
}

}  // namespace vexal
