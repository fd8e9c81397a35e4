// The numbered names of save directories and data files that every file writer uses.
#pragma once

#include <cstdint>
#include <string>

namespace vexal {

/// What a save name becomes on disk: the name as the user wrote it ("R&D", "a<b>", "&#65;" stay as they
/// are), with control characters dropped and every "../", "/", "..\" and "\" removed, so that no name
/// leaves its folder.
std::string cleanSaveName(std::string base);

/// The save directory's name: the cleaned base, "_" and the index as "%03d" ("daq_007", "daq_1234").
std::string makeIndexedDirectoryName(std::string base, uint64_t index);

/// A data file's name: the cleaned base, then "_%05d.%s" of the index and the extension ("x_00003.csv").
std::string makeIndexedFileName(std::string base, uint64_t index, const std::string& extension);

/// A node path as a file name: "/" removed at both ends, every other "/" and every "." made "_"
/// ("/dev8/demods/0/sample/" gives "dev8_demods_0_sample").
std::string pathToFileName(std::string path);

}  // namespace vexal
