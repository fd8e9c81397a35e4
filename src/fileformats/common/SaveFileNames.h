// The numbered names of save directories and data files that every file writer uses.
#pragma once

#include <cstdint>
#include <string>

namespace vexal {

/// The save directory's name: the cleaned base, "_" and the index as "%03d" ("daq_007", "daq_1234").
std::string makeIndexedDirectoryName(std::string base, uint64_t index);

/// A data file's name: the cleaned base, then "_%05d.%s" of the index and the extension ("x_00003.csv").
std::string makeIndexedFileName(std::string base, uint64_t index, const std::string& extension);

}  // namespace vexal
