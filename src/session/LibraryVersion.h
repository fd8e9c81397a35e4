// The library's own version values: version text, revision number and source commit.
#pragma once

#include <cstdint>
#include <string>

namespace vexal {

/// Two two-digit numbers joined by "." (year and month of the release), for example "22.02".
const std::string& getApiVersion();
/// The library's version triple packed as the decimal MMmmRRRRR, for example 220226577.
uint32_t getApiRevision();
/// The 40 lower-case hexadecimal digits of the source revision the library was built from (in the
/// object library commit_hash, which the shared library links).
const std::string& getCommitHash();

}  // namespace vexal
