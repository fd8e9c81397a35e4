// The node-path register maps of the device types and their look-up.
#include "awg/builtins/CustomFunctions.h"
#include "awg/builtins/NodeRegister.h"

#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/AwgDeviceType.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace vexal::awg {
namespace {

// Finds the register entry of a node path for one device type. mapIndex turns the type into a
// table number, findNodeRegister bisects that table and answers false on a miss, and lookupNode
// wraps the search for the builtins, where a miss becomes an exception. The numbers in mapIndex
// must follow the order of the generated tables, and each table must stay sorted, or paths that
// exist are not found.
struct NodeMapEntry {
  const char* path;
  NodeRegister node;
};

#include "awggen/NodeMapTable.inc"

/// The position of the device type in the generated tables; -1 for an unknown type.
int mapIndex(DeviceType type) {
  switch (type) {
  case DeviceType::BRALOLI: return 0;
  case DeviceType::DORVIK: return 1;
  case DeviceType::BRALOQA: return 2;
  case DeviceType::FENWYQA: return 3;
  case DeviceType::FENWYSG: return 4;
  }
  return -1;
}

}  // namespace

int32_t nodeWordCount(const NodeRegister& node) {
  switch (node.kind) {
  case NodeValueKind::int64:
  case NodeValueKind::float64:
  case NodeValueKind::frequency: return 2;
  default: return 1;
  }
}

bool findNodeRegister(DeviceType type, const std::string& path, NodeRegister& out) {
  const int index = mapIndex(type);
  if (index < 0) return false;
  const NodeMapEntry* begin = nodeMapBegin[index];
  const NodeMapEntry* end = begin + nodeMapSize[index];
  // The tables are sorted byte-wise, as strcmp compares.
  const NodeMapEntry* found = std::lower_bound(
      begin, end, path, [](const NodeMapEntry& e, const std::string& p) { return std::strcmp(e.path, p.c_str()) < 0; });
  // The search yields the first entry not below the path, which may be the end or a different
  // path, so the end is tested before the entry is read.
  if (found == end || path != found->path) return false;
  out = found->node;
  return true;
}

NodeRegister CustomFunctions::lookupNode(const std::string& path) const {
  // Tested ahead of the search so that an unknown device type gets message 207 rather than the
  // unknown-path message 126.
  if (mapIndex(config_.deviceType) < 0)
    throw CustomFunctionsException(ErrorMessages::format(207, static_cast<uint32_t>(config_.deviceType)));
  NodeRegister node;
  if (!findNodeRegister(config_.deviceType, path, node))
    throw CustomFunctionsValueException(ErrorMessages::format(126, quotedProgramText(path)), 0);
  return node;
}

}  // namespace vexal::awg
