// File-system services of the path utilities: reading XML files and UTF-8 narrow paths.
#pragma once

#include <filesystem>

#include <boost/property_tree/ptree_fwd.hpp>

namespace vexal {

/// Parses an XML file into a property tree with the given parser flags. Throws `QVException`
/// "Failed to open file '<path>' for reading." when the file cannot be opened; parse errors of the
/// XML reader propagate unchanged.
boost::property_tree::ptree readXml(const std::filesystem::path& file, int flags);

/// Makes the narrow form of every file-system path UTF-8 for the rest of the process. On Linux a
/// path's narrow form is the path itself: std::filesystem passes byte strings through unconverted,
/// and the library only ever handles paths as narrow UTF-8 texts from its callers, so there is no
/// conversion locale to install and the call leaves the process as it is.
void initUtf8PathLocale();

}  // namespace vexal
