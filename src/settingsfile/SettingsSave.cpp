// Writing the settings of a device into a settings document.
#include "settingsfile/SettingsSave.h"

#include <optional>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "foundation/logging/Logging.h"
#include "foundation/utilities/VectorElementType.h"
#include "nodes/qvData.h"
#include "session/ClientSession.h"
#include "session/PathList.h"
#include "session/VectorLogName.h"
#include "settingsfile/SettingsValueText.h"

namespace vexal {

namespace {

/// Listing flag of the read: setting nodes only.
constexpr uint32_t kSettingsOnly = 8;
/// Indentation level of a device's "nodes" element: below "settings" and "deviceSettings".
constexpr int kNodesLevel = 2;

template <class T>
const T* newestValue(const qvNode& node) {
  const auto* data = dynamic_cast<const qvData<T>*>(&node);
  return data == nullptr ? nullptr : &data->lastValue();
}

/// The text of a text node: a byte array or a text record.
const std::string* textValue(const qvNode& node) {
  if (const auto* text = newestValue<std::string>(node)) return text;
  if (const auto* record = newestValue<CoreString>(node)) return &record->value;
  return nullptr;
}

/// What one node writes at its element: a text with at most one attribute, or for a complex value
/// the attribute and the "real" and "imag" children.
struct SettingLeaf {
  std::string text{};
  const char* attribute = nullptr;
  std::string attributeValue{};
  bool complex = false;
  std::string real{};
  std::string imag{};
};

/// The leaf of a vector; none for an element type outside 0 to 8.
std::optional<SettingLeaf> vectorLeaf(uint32_t elementType, const CoreVectorData& value) {
  if (elementType > QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE) return std::nullopt;
  const auto type = static_cast<QVVectorElementType_enum>(elementType);
  static const std::vector<uint8_t> kNoBytes;
  SettingLeaf leaf{.text = vectorText(type, value.data() ? *value.data() : kNoBytes), .attribute = "vectortype"};
  leaf.attributeValue = type == QV_VECTOR_ELEMENT_TYPE_ASCIIZ ? "6" : elementTypeToString(type, failWithException);
  return leaf;
}

void logUnsupportedVector(uint32_t elementType, const std::string& path) {
  VEXAL_LOG(error) << "Unsupported CoreVectorData type " << elementType << " found while saving settings " << path;
}

SettingLeaf complexLeaf(const qvNode& node) {
  const CoreComplex& value = *newestValue<CoreComplex>(node);
  return SettingLeaf{.attribute = "complextype",
                     .attributeValue = "double",
                     .complex = true,
                     .real = formatSettingNumber(value.value.real(), kDoubleDigits),
                     .imag = formatSettingNumber(value.value.imag(), kDoubleDigits)};
}

/// The leaf of a node of the device by the kind of its values; none for a vector of an unknown
/// element type. The element path is made only for the log lines.
std::optional<SettingLeaf> nodeLeaf(const qvNode& node, const std::string& nodePath, const std::string& deviceId) {
  // Plain numbers are nearly every setting of a device: their nodes are told without trying each kind.
  const std::type_info& type = typeid(node);
  if (type == typeid(qvData<CoreDouble>))
    return SettingLeaf{.text = formatSettingNumber(node.lastValueAsDouble(), kDoubleDigits)};
  // Every digit: a double holds 53 bits of a 64-bit integer.
  if (type == typeid(qvData<CoreInteger>))
    return SettingLeaf{.text = std::to_string(static_cast<const qvData<CoreInteger>&>(node).lastValue().value)};
  if (const auto* vector = newestValue<CoreVectorData>(node)) {
    if ((vector->flags & 0x2) != 0) {
      VEXAL_LOG(error) << "Vector transfer error while saving settings. Path: " << saveElementPath(nodePath, deviceId);
    }
    auto leaf = vectorLeaf(vector->elementType, *vector);
    if (!leaf) logUnsupportedVector(vector->elementType, saveElementPath(nodePath, deviceId));
    return leaf;
  }
  if (newestValue<CoreComplex>(node) != nullptr) return complexLeaf(node);
  if (const std::string* text = textValue(node))
    return SettingLeaf{.text = *text, .attribute = kStringTypeAttribute, .attributeValue = "text"};
  return SettingLeaf{.text = formatSettingNumber(node.lastValueAsDouble(), kDoubleDigits)};
}

/// Puts a leaf at its element path (missing elements are made, an existing text is replaced); a
/// complex leaf replaces whatever was at the path.
void putLeaf(SettingsTree& element, const std::string& path, const SettingLeaf& leaf) {
  const std::string attribute = std::string("<xmlattr>.") + (leaf.attribute ? leaf.attribute : "");
  if (leaf.complex) {
    SettingsTree subtree;
    subtree.push_back({"real", SettingsTree(leaf.real)});
    subtree.push_back({"imag", SettingsTree(leaf.imag)});
    subtree.put(attribute, leaf.attributeValue);
    element.put_child(elementPath(path), subtree);
    return;
  }
  SettingsTree& written = element.put(elementPath(path), leaf.text);
  if (leaf.attribute != nullptr) written.put(attribute, leaf.attributeValue);
}

/// A path whose second part names another device belongs to that device; a path of one part to all.
bool isNodeOfDevice(const std::string& nodePath, const std::string& deviceId) {
  const size_t firstSlash = nodePath.find('/');
  if (firstSlash == std::string::npos) return true;
  const size_t secondSlash = nodePath.find('/', firstSlash + 1);
  return nodePath.compare(firstSlash + 1, secondSlash - firstSlash - 1, deviceId) == 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// The parts of a node path below "/<device>/".
const std::vector<std::string_view>& partsBelowDevice(const std::string& nodePath, const std::string& deviceId,
                                                      std::vector<std::string_view>& parts) {
  parts.clear();
  for (size_t start = deviceId.size() + 2;;) {
    const size_t slash = nodePath.find('/', start);
    parts.push_back(std::string_view(nodePath).substr(start, slash - start));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

/// A path "/<device>/" and parts, each made of bytes after "/" (so no "."), none empty, the first not
/// the device id, none "ch" and a digit at its start: each part is one element, two paths never share
/// an element path, and in byte order the nodes below an element follow the element's own node at once.
bool isPlainPath(const std::string& nodePath, const std::string& deviceId, std::vector<std::string_view>& parts) {
  if (nodePath.size() < deviceId.size() + 3 || nodePath[0] != '/' ||
      nodePath.compare(1, deviceId.size(), deviceId) != 0 || nodePath[deviceId.size() + 1] != '/')
    return false;
  for (const std::string_view part : partsBelowDevice(nodePath, deviceId, parts)) {
    if (part.empty() || (part.size() > 2 && part.substr(0, 2) == "ch" && isDigit(part[2]))) return false;
    for (const char c : part)
      if (static_cast<unsigned char>(c) <= '/') return false;
  }
  return parts.front() != deviceId;
}

/// Writes a "nodes" element from the leaves of plain paths (`isPlainPath`) in byte order: the elements
/// along each path are opened, and closed when a later path leaves them.
class NodesTextWriter {
 public:
  explicit NodesTextWriter(std::string& out) : out_(out) { open_.push_back(OpenElement{"nodes"}); }

  void add(const std::vector<std::string_view>& parts, SettingLeaf&& leaf) {
    size_t common = 0;
    while (common < open_.size() - 1 && common < parts.size() && open_[common + 1].part == parts[common]) ++common;
    closeTo(common + 1);
    for (size_t k = common; k < parts.size(); ++k) {
      if (!open_.back().started) start(open_.size() - 1);
      open_.push_back(OpenElement{parts[k]});
    }
    open_.back().leaf = std::move(leaf);
  }

  void finish() { closeTo(0); }

 private:
  struct OpenElement {
    std::string_view part;
    SettingLeaf leaf{};
    /// The start tag is written: the element has children.
    bool started = false;
  };

  void appendName(const OpenElement& element) {
    if (isDigit(element.part.front())) out_.append("ch");
    out_.append(element.part);
  }

  void startTag(const OpenElement& element, int level) {
    appendXmlIndent(out_, level);
    out_ += '<';
    appendName(element);
    if (element.leaf.attribute != nullptr) {
      out_.append(" ").append(element.leaf.attribute).append("=\"");
      appendEscapedXml(out_, element.leaf.attributeValue);
      out_ += '"';
    }
  }

  void endTag(const OpenElement& element) {
    out_.append("</");
    appendName(element);
    out_.append(">\n");
  }

  void appendChild(const char* key, const std::string& text, int level) {
    appendXmlIndent(out_, level);
    out_.append("<").append(key).append(">");
    appendEscapedXml(out_, text);
    out_.append("</").append(key).append(">\n");
  }

  void start(size_t depth) {
    OpenElement& element = open_[depth];
    const int level = kNodesLevel + static_cast<int>(depth);
    startTag(element, level);
    out_.append(">\n");
    if (!element.leaf.text.empty()) {
      appendXmlIndent(out_, level + 1);
      appendEscapedXml(out_, element.leaf.text);
      out_ += '\n';
    }
    if (element.leaf.complex) {
      appendChild("real", element.leaf.real, level + 1);
      appendChild("imag", element.leaf.imag, level + 1);
    }
    element.started = true;
  }

  void close() {
    const size_t depth = open_.size() - 1;
    OpenElement& element = open_.back();
    const int level = kNodesLevel + static_cast<int>(depth);
    if (element.leaf.complex && !element.started) start(depth);
    if (element.started) {
      appendXmlIndent(out_, level);
      endTag(element);
    } else if (element.leaf.text.empty()) {
      startTag(element, level);
      out_.append("/>\n");
    } else {
      startTag(element, level);
      out_ += '>';
      appendEscapedXml(out_, element.leaf.text);
      endTag(element);
    }
    open_.pop_back();
  }

  void closeTo(size_t depth) {
    while (open_.size() > depth) close();
  }

  std::string& out_;
  /// "nodes" and the elements below it along the last path.
  std::vector<OpenElement> open_;
};

}  // namespace

void readDeviceSettingsNodes(ClientSession& session, CoreNodeTree& tree, const std::string& deviceId) {
  session.sync();
  // The server answers in path order: into a tree without the device each node goes in at the end
  // without a search. A node read earlier gives way to the new one, which holds the current value.
  CoreNodeTree::Map& nodes = tree.nodes();
  for (auto& node : session.get(normalizePathList("/" + deviceId), kSettingsOnly)) {
    std::string path = node->path();
    nodes.insert_or_assign(nodes.end(), std::move(path), std::shared_ptr<qvNode>(std::move(node)));
  }
}

void writeDeviceAttributes(SettingsTree& element, const std::set<std::string>& options, const std::string& deviceType,
                           const std::string& deviceSerial) {
  element.put("<xmlattr>.deviceType", deviceType);
  element.put("<xmlattr>.deviceSerial", deviceSerial);
  element.put("options", "");
  SettingsTree& list = element.get_child("options");
  list.clear();
  for (const std::string& option : options) list.push_back({"option", SettingsTree(option)});
}

void writeDeviceNodes(SettingsTree& element, const CoreNodeTree& tree, const std::string& deviceId) {
  for (const auto& [nodePath, node] : tree) {
    if (!isNodeOfDevice(nodePath, deviceId)) continue;
    if (const auto leaf = nodeLeaf(*node, nodePath, deviceId))
      putLeaf(element, saveElementPath(nodePath, deviceId), *leaf);
  }
}

void writeDeviceNodesText(SettingsTree& element, const CoreNodeTree& tree, const std::string& deviceId,
                          RenderedChildren& rendered) {
  std::vector<std::string_view> parts;
  // Room for the text, so that it is not moved while it grows: each part's name twice with its
  // indentation, and a number.
  size_t size = 0;
  for (const auto& [nodePath, node] : tree) {
    if (!isNodeOfDevice(nodePath, deviceId)) continue;
    if (!isPlainPath(nodePath, deviceId, parts)) {
      writeDeviceNodes(element, tree, deviceId);
      return;
    }
    size += 2 * nodePath.size() + 4 * (kNodesLevel + 1) * parts.size() + 32;
  }
  RenderedElement nodes{.level = kNodesLevel};
  nodes.text.reserve(size);
  NodesTextWriter writer(nodes.text);
  bool written = false;
  for (const auto& [nodePath, node] : tree) {
    if (!isNodeOfDevice(nodePath, deviceId)) continue;
    std::optional<SettingLeaf> leaf = nodeLeaf(*node, nodePath, deviceId);
    if (!leaf) continue;
    writer.add(partsBelowDevice(nodePath, deviceId, parts), std::move(*leaf));
    written = true;
  }
  writer.finish();
  if (written) rendered[&element] = std::move(nodes);
}

void writeVectorNode(uint32_t elementType, const std::string& path, SettingsTree& element,
                     const CoreVectorData& value) {
  if (const auto leaf = vectorLeaf(elementType, value))
    putLeaf(element, path, *leaf);
  else
    logUnsupportedVector(elementType, path);
}

void writeComplexNode(const std::string& path, SettingsTree& element, const qvNode& node) {
  putLeaf(element, path, complexLeaf(node));
}

}  // namespace vexal
