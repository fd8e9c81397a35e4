// The settings document of one or more devices: element paths of nodes, the header, finding and
// replacing device elements, and reading and writing the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "foundation/utilities/VersionInfo.h"

namespace vexal {

using SettingsTree = boost::property_tree::ptree;

/// The value of the root's "format" attribute written by this library.
inline constexpr int kSettingsFormat = 6;

/// Attribute that marks a text setting; its element's text is the setting's text, kept as written.
inline constexpr const char* kStringTypeAttribute = "stringtype";

/// The element path below a device element of a node as the node tree holds it: "nodes", then the
/// parts after the leading empty ones and the device id, those beginning with a digit behind "ch"
/// ("/dev3000/demods/0/rate" gives "nodes.demods.ch0.rate").
std::string saveElementPath(const std::string& nodePath, const std::string& deviceId);

/// The element path below "nodes" of a node path as the data server lists it: lower case, without the
/// first "/<device>/", "/" as ".", a digit after "." behind "ch" ("/DEV3000/DEMODS/0/RATE" gives
/// "demods.ch0.rate").
std::string loadElementPath(const std::string& nodePath, const std::string& deviceId);

/// A path into the document with "." as separator.
inline SettingsTree::path_type elementPath(const std::string& path) { return SettingsTree::path_type(path, '.'); }

/// Reads a settings file. Texts are trimmed and inner runs of white space become one space, except
/// the texts of text settings and text vectors, which stay as written; comments become "<xmlcomment>"
/// children.
/// Throws `QVException` "Failed to open file '<path>' for reading." when the file cannot be opened or
/// is no regular file (a named pipe, a device, a folder: refused at once), and the XML reader's error
/// when it is malformed, larger than 32 MiB or holds more elements than its size allows
/// (`parseSettingsText`).
SettingsTree readSettingsXml(const std::filesystem::path& file);
/// The same, and the line of each element's start tag in document order (`parseSettingsText`).
SettingsTree readSettingsXml(const std::filesystem::path& file, std::vector<uint32_t>& elementLines);
/// The same for a document in a stream.
SettingsTree parseSettingsXml(std::istream& text);

/// Where the elements of a document read from a file stand, so that a message can name the line of a value
/// (as the reader's own errors do, "<file>(<line>): ..."). The document must stay where it is while the
/// object is used.
class ElementLocator {
 public:
  /// Knows no file: no element has a line.
  ElementLocator() = default;
  ElementLocator(const SettingsTree& document, std::string fileName, std::vector<uint32_t> elementLines);

  bool knowsFile() const { return document_ != nullptr; }
  const std::string& fileName() const { return fileName_; }
  /// The line of the start tag of `element`, an element of the document; 0 when it is none of them.
  std::size_t lineOf(const SettingsTree& element) const;

 private:
  const SettingsTree* document_ = nullptr;
  std::string fileName_;
  std::vector<uint32_t> elementLines_;
};

/// The document of the file to save into: empty when nothing exists at the path. A file that exists
/// but cannot be read or parsed is an error (`QVException` "Settings file <path> cannot be read: ...")
/// so that a save never replaces what it could not read.
SettingsTree readSettingsFile(const std::filesystem::path& file);

/// Makes or updates "settings" with its "format" attribute and its "head" (version, revision, time of
/// the save in seconds since 1970); returns "settings".
SettingsTree& writeSettingsHeader(SettingsTree& document, const VersionInfo& version);

/// Neither a "settings" nor a "deviceSettings" child at the top: a file of the suite's other settings.
bool isOldFormatSettings(const SettingsTree& document);

/// A top element named "html" in any letter case: a web page, no settings of the suite.
bool isHtmlDocument(const SettingsTree& document);

/// Removes every "deviceSettings" child of "settings" (of the root when there is no "settings").
void removeDeviceSettingsElements(SettingsTree& document);

/// Stamps the header and appends an empty "deviceSettings" child to "settings"; returns it.
SettingsTree& addDeviceSettingsElement(SettingsTree& document);

/// The first child of "settings" named `name` whose attribute equals `value` ("unknown" when it is
/// missing); without "settings", the root's child of that name. Null when none.
const SettingsTree* findDeviceSettings(const SettingsTree& document, const std::string& name,
                                       const std::string& attribute, const std::string& value);

/// A child element already written as text, with the indentation level it was written for.
struct RenderedElement {
  int level = 0;
  std::string text{};
};

/// Elements of a document written as text instead of as tree elements (the `nodes` of a device with
/// thousands of settings are written much faster so), by the element they are the last child of.
using RenderedChildren = std::unordered_map<const SettingsTree*, RenderedElement>;

/// The document as the file holds it: declaration, two spaces of indentation per level; the elements
/// of `rendered` each after the other children of its parent. Written as the property tree's XML
/// writer writes it, byte for byte.
std::string renderSettings(const SettingsTree& document, const RenderedChildren& rendered = {});

/// Appends the indentation of a level: two spaces per level.
void appendXmlIndent(std::string& out, int level);

/// Appends a text or attribute value as the file holds it: "&", "<", ">", the double quote and the
/// apostrophe as references, a value made only of spaces with its first space as "&#32;".
void appendEscapedXml(std::string& out, std::string_view text);

/// Writes the rendered document as a `StagedFile`, as every file writer writes its files, so that the
/// target holds either its old content or the whole new document, also after a power cut. Throws
/// `QVException` "Unable to write to file <path>" when that fails.
void ptreeToFile(const SettingsTree& document, const std::filesystem::path& file,
                 const RenderedChildren& rendered = {});

}  // namespace vexal
