// The numbered names of save directories and saved files that every file writer uses.
#pragma once

#include <cstdint>
#include <string>

namespace vexal {

/// The base name with its numeric character references decoded and then XML-escaped, followed by "_"
/// and the index in at least three digits: "daq" and 7 give "daq_007".
std::string makeIndexedDirectoryName(std::string base, uint64_t index);

/// The cleaned base name followed by "_", the index in at least five digits, "." and the extension:
/// "run", 12 and "mat" give "run_00012.mat".
std::string makeIndexedFileName(std::string base, uint64_t index, const std::string& extension);

}  // namespace vexal
