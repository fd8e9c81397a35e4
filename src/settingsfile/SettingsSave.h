// Saving device settings: reading a device's setting nodes and writing them into a settings document.
#pragma once

#include <set>
#include <string>

#include "nodes/records/CoreVectorData.h"
#include "nodes/tree/CoreNodeTree.h"
#include "settingsfile/SettingsDocument.h"

namespace vexal {

class ClientSession;
class qvNode;

/// Adds every setting node of the device with its current value to the tree (after a sync, so that
/// earlier writes are in); a node already in the tree at the same path is replaced by the new one.
void readDeviceSettingsNodes(ClientSession& session, CoreNodeTree& tree, const std::string& deviceId);

/// Sets "deviceType" and "deviceSerial" and replaces "options" by one "option" per name, in order.
void writeDeviceAttributes(SettingsTree& element, const std::set<std::string>& options, const std::string& deviceType,
                           const std::string& deviceSerial);

/// Writes one leaf below "nodes" per node of the device in the tree, in path order: vectors with
/// their element type, complex values with their parts, texts as texts, integers as whole numbers with
/// every digit, everything else as a number of 17 significant digits.
void writeDeviceNodes(SettingsTree& element, const CoreNodeTree& tree, const std::string& deviceId);

/// The same document as `writeDeviceNodes` gives, with the "nodes" element written straight as text
/// into `rendered` (for `renderSettings` and `ptreeToFile`) instead of as one tree element per node.
/// The element must be a "deviceSettings" child of "settings" whose other children are written. A
/// tree whose element paths do not allow that (an element reached again after other elements, or
/// given two values) is written into the element as `writeDeviceNodes` writes it.
void writeDeviceNodesText(SettingsTree& element, const CoreNodeTree& tree, const std::string& deviceId,
                          RenderedChildren& rendered);

/// One vector leaf; a type outside 0 to 8 is logged and left out.
void writeVectorNode(uint32_t elementType, const std::string& path, SettingsTree& element, const CoreVectorData& value);

/// One complex leaf with "real" and "imag", replacing whatever was at the path.
void writeComplexNode(const std::string& path, SettingsTree& element, const qvNode& node);

}  // namespace vexal
