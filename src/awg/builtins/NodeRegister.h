// Where a device node that a sequencer program writes by path lives in the device's register space.
#pragma once

#include "awg/device/AwgDeviceType.h"

#include <cstdint>
#include <string>

namespace vexal::awg {

/// How a node's value is represented in its register.
enum class NodeValueKind : int32_t { int32 = 0, int64 = 1, float32 = 2, float64 = 3, frequency = 4, phase = 5 };

/// How a node write reaches the device: through the mailbox and a trap, or
/// stored directly with the node's code.
enum class NodeWriteMode : uint8_t { indirect = 0, direct = 1 };

/// One entry of a device type's node-path map.
struct NodeRegister {
  int32_t address = 0;
  NodeValueKind kind = NodeValueKind::int32;
  NodeWriteMode mode = NodeWriteMode::indirect;
  /// The selector stored after the value of a direct write; 0 for indirect entries.
  uint32_t code = 0;
};

/// 32-bit words of a value of the node's kind: 2 for the 64-bit kinds, else 1.
int32_t nodeWordCount(const NodeRegister& node);

/// The entry of the path in the device type's map; false when the device type
/// has no such path (paths compare exactly, byte for byte).
bool findNodeRegister(DeviceType type, const std::string& path, NodeRegister& out);

}  // namespace vexal::awg
