// File-system services of the path utilities: reading XML files and UTF-8 narrow paths.
#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>

namespace vexal {

/// Parses an XML file into a property tree with the given parser flags. Throws `QVException`
/// "Failed to open file '<path>' for reading." when the file cannot be opened; parse errors of the
/// XML reader propagate unchanged.
boost::property_tree::ptree readXml(const boost::filesystem::path& file, int flags);

/// Makes the narrow form of every file-system path UTF-8 for the rest of the process. Only the first
/// call does the work.
void initUtf8PathLocale();

} // namespace vexal
