// Settings documents: element paths, header, device elements, reading and writing files.
#include "settingsfile/SettingsDocument.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/property_tree/detail/xml_parser_error.hpp>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/FilesystemUtil.h"
#include "foundation/utilities/StagedFile.h"
#include "foundation/utilities/TextUtil.h"
#include "settingsfile/SettingsXmlReader.h"

namespace vexal {

namespace {

// The reserved keys under which Boost's property tree keeps the parts of an XML element that are
// not child elements. No element name can start with "<", so they cannot clash with one.
constexpr const char* kAttributes = "<xmlattr>";
constexpr const char* kComment = "<xmlcomment>";
constexpr const char* kText = "<xmltext>";
/// Spaces of indentation per level.
constexpr size_t kIndent = 2;

/// A settings file takes some 40 to 80 bytes per node (a device of 10,000 nodes saves 0.4 to 0.8 MB), so
/// a larger file would hold the settings of some 40 to 80 devices: no settings file; it is refused
/// before it is read.
constexpr std::uintmax_t kMaxSettingsFileBytes = std::uintmax_t{32} << 20;

// Empty parts are kept: "/a/b" gives "", "a" and "b", and an empty path gives one empty part.
std::vector<std::string> splitAtSlash(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash - start));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

/// The text of a document as it is made: the document's own text, and the rendered elements with
/// the places in it where they belong. The file is written from the pieces, so that the rendered
/// elements (most of a device's file) are not copied once more.
struct DocumentText {
  std::string own;
  // Each entry is an offset into `own` and a text to insert there, in ascending order because
  // rendering only appends. The texts belong to the caller's RenderedChildren, which must outlive
  // this object.
  std::vector<std::pair<size_t, const std::string*>> placed;

  /// Calls `write` with each piece in file order; stops at the first false.
  template <class Write>
  bool forEachPiece(Write&& write) const {
    // Marks how much of `own` is already written. With own "AB" and "x" placed at 1, the pieces
    // are "A", "x" and "B"; the tail is written even when it is empty.
    size_t done = 0;
    for (const auto& [offset, text] : placed) {
      if (!write(std::string_view(own).substr(done, offset - done)) || !write(std::string_view(*text))) return false;
      done = offset;
    }
    return write(std::string_view(own).substr(done));
  }
};

/// A text on a line of its own, or within the line of its element.
void appendText(std::string& out, const std::string& text, int level, bool ownLine) {
  if (ownLine) appendXmlIndent(out, level);
  appendEscapedXml(out, text);
  if (ownLine) out += '\n';
}

/// One element and everything below it; the document itself is level -1, which writes no tags.
void renderElement(DocumentText& document, const std::string& key, const SettingsTree& element, int level,
                   const RenderedChildren& rendered) {
  std::string& out = document.own;
  // Rendered children are found by the address of their element, so the tree must be the very one
  // the map was made for, not a copy.
  const auto extra = rendered.empty() ? rendered.end() : rendered.find(&element);
  const bool hasExtra = extra != rendered.end();
  // Decides the layout: with anything besides attributes and text inside, a comment included, each
  // part goes on a line of its own; otherwise the text stays between the tags, as in <a>1</a>.
  bool hasElements = hasExtra;
  bool attributesOnly = element.data().empty() && !hasExtra;
  for (const auto& [childKey, child] : element) {
    if (childKey == kAttributes) continue;
    attributesOnly = false;
    if (childKey != kText) {
      hasElements = true;
      // Nothing further can change either flag, as attributesOnly is already false here.
      break;
    }
  }
  // An element without data, children or rendered text becomes a single tag, and an empty document
  // writes nothing below its declaration.
  if (element.data().empty() && element.empty() && !hasExtra) {
    if (level < 0) return;
    appendXmlIndent(out, level);
    out.append("<").append(key).append("/>\n");
    return;
  }
  if (level >= 0) {
    appendXmlIndent(out, level);
    out.append("<").append(key);
    if (const auto attributes = element.get_child_optional(kAttributes)) {
      for (const auto& [name, value] : *attributes) {
        out.append(" ").append(name).append("=\"");
        appendEscapedXml(out, value.data());
        out += '"';
      }
    }
    out.append(attributesOnly ? "/>\n" : hasElements ? ">\n" : ">");
  }
  if (!element.data().empty()) appendText(out, element.data(), level + 1, hasElements);
  for (const auto& [childKey, child] : element) {
    if (childKey == kAttributes) continue;
    if (childKey == kComment) {
      appendXmlIndent(out, level + 1);
      // Written without escaping, since XML does not resolve references inside comments.
      out.append("<!--").append(child.data()).append("-->\n");
    } else if (childKey == kText) {
      appendText(out, child.data(), level + 1, hasElements);
    } else {
      renderElement(document, childKey, child, level + 1, rendered);
    }
  }
  if (hasExtra) {
    // The indentation is already part of the rendered text, so it fits only if it was rendered for
    // the level of this element's children.
    if (extra->second.level != level + 1)
      VEXAL_THROW(QVInternalException("A rendered settings element is placed at another level."));
    // The offset is taken after the element's own children and before its end tag, so the rendered
    // children come last within it.
    document.placed.emplace_back(out.size(), &extra->second.text);
  }
  if (level >= 0 && !attributesOnly) {
    if (hasElements) appendXmlIndent(out, level);
    out.append("</").append(key).append(">\n");
  }
}

}  // namespace

void appendXmlIndent(std::string& out, int level) {
  // Levels 0 and -1 get no indentation; level 2 gets four spaces.
  if (level > 0) out.append(static_cast<size_t>(level) * kIndent, ' ');
}

void appendEscapedXml(std::string& out, std::string_view text) {
  if (text.empty()) return;
  // Text made only of spaces counts as mere layout to many XML readers and may be dropped. With
  // the first space as a reference it survives: three spaces become &#32; and two spaces.
  if (text.find_first_not_of(' ') == std::string_view::npos) {
    out.append("&#32;").append(text.size() - 1, ' ');
    return;
  }
  // The runs between the characters that need references go in whole.
  constexpr std::string_view kReferenced = "<>&\"'";
  size_t done = 0;
  for (size_t k = text.find_first_of(kReferenced); k != std::string_view::npos;
       k = text.find_first_of(kReferenced, k + 1)) {
    out.append(text.substr(done, k - done));
    switch (text[k]) {
    case '<': out.append("&lt;"); break;
    case '>': out.append("&gt;"); break;
    case '&': out.append("&amp;"); break;
    case '"': out.append("&quot;"); break;
    // Only the apostrophe is left of the characters searched for; adding one to kReferenced needs
    // a case of its own here.
    default: out.append("&apos;"); break;
    }
    done = k + 1;
  }
  out.append(text.substr(done));
}

// For device dev1, "/dev1/0/x" becomes "nodes.ch0.x": the empty first part and the device are
// skipped, and "0" gets the prefix because an XML element name cannot start with a digit.
std::string saveElementPath(const std::string& nodePath, const std::string& deviceId) {
  std::string path = "nodes";
  bool keeping = false;
  for (const std::string& part : splitAtSlash(nodePath)) {
    // Only leading parts are dropped. Once one part is kept, a later part that equals the device's
    // name stays too.
    if (!keeping && (part.empty() || part == deviceId)) continue;
    keeping = true;
    path += '.';
    if (!part.empty() && std::isdigit(static_cast<unsigned char>(part.front()))) path += "ch";
    path += part;
  }
  return path;
}

// For device dev1, "/DEV1/demods/0/rate" becomes "demods.ch0.rate". Only the path is put in lower
// case, so the device must be given in lower case to be found, and unlike saveElementPath no
// "nodes" root is added.
std::string loadElementPath(const std::string& nodePath, const std::string& deviceId) {
  std::string path = lowerCase(nodePath);
  const std::string device = "/" + deviceId + "/";
  // Both slashes go with the device, so the result does not start with a dot.
  if (const size_t at = path.find(device); at != std::string::npos) path.erase(at, device.size());
  std::string result;
  result.reserve(path.size() + 16);
  for (size_t k = 0; k < path.size(); ++k) {
    const char c = path[k] == '/' ? '.' : path[k];
    result += c;
    // Each "." before a digit gets "ch" between them; the digit is taken with it, as a match of
    // "\.([0-9])" would be.
    if (c == '.' && k + 1 < path.size() && path[k + 1] >= '0' && path[k + 1] <= '9') {
      result.append("ch") += path[++k];
    }
  }
  return result;
}

namespace {

/// Counts the elements before `target` in document order, as the reader numbers them; true when found.
bool countElementsBefore(const SettingsTree& parent, const SettingsTree& target, std::size_t& count) {
  for (const auto& [key, child] : parent) {
    // The numbering has to agree with the reader's list of lines, so attributes and comments take
    // no number.
    if (key == kAttributes || key == kComment) continue;
    // Compared by address, because equal elements may occur several times.
    if (&child == &target) return true;
    // The parent is counted before its children, which gives the order in which the start tags
    // appear.
    ++count;
    if (countElementsBefore(child, target, count)) return true;
  }
  return false;
}

SettingsTree readSettingsText(const std::filesystem::path& file, std::vector<uint32_t>* elementLines) {
  std::string text;
  switch (readFileBounded(file, kMaxSettingsFileBytes, text)) {
  case BoundedRead::read: break;
  case BoundedRead::cannotOpen:
  case BoundedRead::notRegularFile:
    VEXAL_THROW(QVException("Failed to open file '" + file.generic_string() + "' for reading."));
  case BoundedRead::tooLarge:
    // Thrown as a parser error, so that callers handle an oversized file like one that is not well
    // formed.
    throw boost::property_tree::xml_parser::xml_parser_error(
        "the file is larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes", file.string(), 0);
  }
  // The bound on the tree follows from the size of the text; a null elementLines means that the
  // caller wants no line numbers.
  return parseSettingsText(text, file.string(), settingsTreeBound(text.size()), elementLines);
}

}  // namespace

SettingsTree readSettingsXml(const std::filesystem::path& file) { return readSettingsText(file, nullptr); }

SettingsTree readSettingsXml(const std::filesystem::path& file, std::vector<uint32_t>& elementLines) {
  // A reused vector keeps no lines of an earlier document, even when the file cannot be opened.
  elementLines.clear();
  return readSettingsText(file, &elementLines);
}

// Keeps the address of the document, which must outlive the locator, and lineOf takes elements of
// that same tree, not of a copy.
ElementLocator::ElementLocator(const SettingsTree& document, std::string fileName, std::vector<uint32_t> elementLines)
    : document_(&document),
      fileName_(std::move(fileName)),
      elementLines_(std::move(elementLines)) {}

// Gives 0 when there is no document, the element is not in it or no line was recorded for it. An
// element with two others before it takes elementLines_[2].
std::size_t ElementLocator::lineOf(const SettingsTree& element) const {
  std::size_t before = 0;
  if (document_ == nullptr || !countElementsBefore(*document_, element, before)) return 0;
  return before < elementLines_.size() ? elementLines_[before] : 0;
}

SettingsTree parseSettingsXml(std::istream& text) {
  // Reads up to the end of the stream; the size limit for files is not applied here.
  std::string whole((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
  return parseSettingsText(whole, "", settingsTreeBound(whole.size()));
}

SettingsTree readSettingsFile(const std::filesystem::path& file) {
  std::error_code error;
  // The link itself is examined, not its target: a link that leads nowhere counts as present and
  // is reported as unreadable, while a missing file gives an empty tree.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) return {};
  try {
    return readSettingsXml(file);
  } catch (const QVException& e) {
    VEXAL_THROW(QVException("Settings file " + file.string() + " cannot be read: " + e.what()));
  } catch (const std::exception& e) {
    VEXAL_THROW(QVException("Settings file " + file.string() + " cannot be read: " + e.what()));
  }
}

// May be called again on the same document: existing elements are updated in place, not doubled.
// The returned reference points into the document.
SettingsTree& writeSettingsHeader(SettingsTree& document, const VersionInfo& version) {
  if (document.count("settings") == 0) document.push_back({"settings", SettingsTree()});
  SettingsTree& settings = document.get_child("settings");
  settings.put("<xmlattr>.format", kSettingsFormat);
  // Creates the head or clears its text; children it already has stay and are overwritten below.
  settings.put("head", "");
  SettingsTree& head = settings.get_child("head");
  head.put("version", std::to_string(version.major) + "." + std::to_string(version.minor));
  head.put("revision", std::to_string(version.revision));
  // The time in seconds, as a plain number.
  head.put("modified", std::to_string(static_cast<int64_t>(std::time(nullptr))));
  return settings;
}

bool isOldFormatSettings(const SettingsTree& document) {
  // An empty document has neither element and so counts as old format too.
  return document.count("settings") == 0 && document.count("deviceSettings") == 0;
}

bool isHtmlDocument(const SettingsTree& document) {
  return std::any_of(document.begin(), document.end(),
                     [](const auto& child) { return equalsIgnoringCase(child.first, "html"); });
}

void removeDeviceSettingsElements(SettingsTree& document) {
  // Handles both layouts, with the device elements below "settings" or directly at the top, and
  // erases every direct child of that name.
  SettingsTree& parent = document.count("settings") != 0 ? document.get_child("settings") : document;
  parent.erase("deviceSettings");
}

SettingsTree& addDeviceSettingsElement(SettingsTree& document) {
  SettingsTree& settings = writeSettingsHeader(document, currentVersionInfo());
  // Appended after the elements already there; a caller that wants to replace them removes them
  // first.
  return settings.push_back({"deviceSettings", SettingsTree()})->second;
}

const SettingsTree* findDeviceSettings(const SettingsTree& document, const std::string& name,
                                       const std::string& attribute, const std::string& value) {
  const auto settings = document.get_child_optional("settings");
  // Without a "settings" root the attribute is not compared, and a top-level element of the name
  // is returned as it is.
  if (!settings) {
    const auto found = document.find(name);
    return found == document.not_found() ? nullptr : &found->second;
  }
  for (const auto& [key, child] : *settings) {
    if (key != name) continue;
    // A missing attribute reads as "unknown", so looking for that value also finds elements
    // without the attribute.
    if (child.get<std::string>(elementPath(std::string(kAttributes) + "." + attribute), "unknown") == value)
      return &child;
  }
  return nullptr;
}

namespace {

DocumentText renderPieces(const SettingsTree& document, const RenderedChildren& rendered) {
  DocumentText text;
  text.own.reserve(4096);
  text.own.append("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
  // Level -1 makes the document's children start at level 0, without indentation.
  renderElement(text, std::string(), document, -1, rendered);
  return text;
}

}  // namespace

std::string renderSettings(const SettingsTree& document, const RenderedChildren& rendered) {
  const DocumentText pieces = renderPieces(document, rendered);
  size_t size = pieces.own.size();
  // The total is summed first so that the text is allocated once.
  for (const auto& [offset, text] : pieces.placed) size += text->size();
  std::string text;
  text.reserve(size);
  pieces.forEachPiece([&text](std::string_view piece) {
    text.append(piece);
    return true;
  });
  return text;
}

void ptreeToFile(const SettingsTree& document, const std::filesystem::path& file, const RenderedChildren& rendered) {
  // The pieces below are views into this object and into `rendered`, so both must stay unchanged
  // until the file is written.
  const DocumentText text = renderPieces(document, rendered);
  std::vector<std::string_view> pieces;
  // Each placed text brings two pieces, itself and the own text before it, and the tail adds one.
  pieces.reserve(2 * text.placed.size() + 1);
  text.forEachPiece([&pieces](std::string_view piece) {
    pieces.push_back(piece);
    return true;
  });
  const std::string failure = "Unable to write to file " + file.string();
  // A path without a file name ("", "folder/") names no file to write.
  if (!file.has_filename()) VEXAL_THROW(QVException(failure));
  try {
    StagedFile(file.string()).writeAndCommit(pieces);
  } catch (const QVAPIException&) {
    // The caller gets one message that names the file, whichever step of the writing failed.
    VEXAL_THROW(QVException(failure));
  }
}

}  // namespace vexal
