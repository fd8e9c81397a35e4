// Writing the settings of a device into a settings document.
#include "settingsfile/SettingsSave.h"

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

void putText(SettingsTree& element, const std::string& path, const std::string& text) {
  element.put(elementPath(path), text);
}

}  // namespace

void readDeviceSettingsNodes(ClientSession& session, CoreNodeTree& tree, const std::string& deviceId) {
  session.sync();
  for (auto& node : session.get(normalizePathList("/" + deviceId), kSettingsOnly)) {
    const std::string path = node->path();
    tree.emplace(path, std::shared_ptr<qvNode>(std::move(node)));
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
    const size_t firstSlash = nodePath.find('/');
    if (firstSlash != std::string::npos) {
      const size_t secondSlash = nodePath.find('/', firstSlash + 1);
      if (nodePath.substr(firstSlash + 1, secondSlash - firstSlash - 1) != deviceId) continue;
    }
    const std::string path = saveElementPath(nodePath, deviceId);
    if (const auto* vector = newestValue<CoreVectorData>(*node)) {
      if ((vector->flags & 0x2) != 0) {
        VEXAL_LOG(error) << "Vector transfer error while saving settings. Path: " << path;
      }
      writeVectorNode(vector->elementType, path, element, *vector);
    } else if (newestValue<CoreComplex>(*node) != nullptr) {
      writeComplexNode(path, element, *node);
    } else if (const std::string* text = textValue(*node)) {
      putText(element, path, *text);
      element.get_child(elementPath(path)).put(std::string("<xmlattr>.") + kStringTypeAttribute, "text");
    } else {
      putText(element, path, formatSettingNumber(node->lastValueAsDouble(), kDoubleDigits));
    }
  }
}

void writeVectorNode(uint32_t elementType, const std::string& path, SettingsTree& element,
                     const CoreVectorData& value) {
  if (elementType > QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE) {
    VEXAL_LOG(error) << "Unsupported CoreVectorData type " << elementType << " found while saving settings " << path;
    return;
  }
  const auto type = static_cast<QVVectorElementType_enum>(elementType);
  static const std::vector<uint8_t> kNoBytes;
  putText(element, path, vectorText(type, value.data() ? *value.data() : kNoBytes));
  const std::string typeText =
      type == QV_VECTOR_ELEMENT_TYPE_ASCIIZ ? "6" : elementTypeToString(type, failWithException);
  element.get_child(elementPath(path)).put("<xmlattr>.vectortype", typeText);
}

void writeComplexNode(const std::string& path, SettingsTree& element, const qvNode& node) {
  const CoreComplex& value = *newestValue<CoreComplex>(node);
  SettingsTree leaf;
  leaf.push_back({"real", SettingsTree(formatSettingNumber(value.value.real(), kDoubleDigits))});
  leaf.push_back({"imag", SettingsTree(formatSettingNumber(value.value.imag(), kDoubleDigits))});
  leaf.put("<xmlattr>.complextype", "double");
  element.put_child(elementPath(path), leaf);
}

}  // namespace vexal
