// File-system services of the path utilities: reading XML files and UTF-8 narrow paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

namespace vexal {

class RegularFileReader;

/// Parses an XML file into a property tree with the given parser flags. Throws `QVException`
/// "Failed to open file '<path>' for reading." when the file cannot be opened; parse errors of the
/// XML reader propagate unchanged.
boost::property_tree::ptree readXml(const std::filesystem::path& file, int flags);

/// What a reader of files from outside takes at most: the file's bytes and the nesting of its elements.
struct XmlFileLimits {
  std::uintmax_t maxBytes;
  std::size_t maxDepth;
};

/// `readXml` for files from outside, which must not exhaust memory or the reader's stack. Beyond the
/// open failure above, a file larger than `limits.maxBytes` and one nested deeper than
/// `limits.maxDepth` raise the XML reader's error (`xml_parser_error`), as a malformed file does; every
/// such error names the file.
boost::property_tree::ptree readXml(const std::filesystem::path& file, int flags, const XmlFileLimits& limits);

/// Outcome of `readFileBounded`.
enum class BoundedRead { read, cannotOpen, notRegularFile, tooLarge };

/// Reads a whole regular file into `bytes` unless it is larger than `maxBytes`, which refuses it by
/// its size before anything is read. Anything else (a named pipe, a device, a directory) is refused
/// as it is found, without waiting: a pipe's reader would wait for a writer and then for its end. A
/// file that grows while it is read is refused once it passes the bound. `bytes` is unspecified
/// unless the outcome is `read`.
BoundedRead readFileBounded(const std::filesystem::path& file, std::uintmax_t maxBytes, std::string& bytes);
BoundedRead readFileBounded(const std::filesystem::path& file, std::uintmax_t maxBytes, std::vector<uint8_t>& bytes);
/// The same for a file its caller opened, which then knows why a file could not be opened
/// (`RegularFileReader::openError`); nothing may have been read from it before.
BoundedRead readFileBounded(RegularFileReader& reader, std::uintmax_t maxBytes, std::string& bytes);
BoundedRead readFileBounded(RegularFileReader& reader, std::uintmax_t maxBytes, std::vector<uint8_t>& bytes);

/// Makes the narrow form of every file-system path UTF-8 for the rest of the process. On Linux a
/// path's narrow form is the path itself: std::filesystem passes byte strings through unconverted,
/// and the library only ever handles paths as narrow UTF-8 texts from its callers, so there is no
/// conversion locale to install and the call leaves the process as it is.
void initUtf8PathLocale();

}  // namespace vexal
