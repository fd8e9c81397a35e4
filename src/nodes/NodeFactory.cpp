#include "nodes/NodeFactory.h"

#include <array>
#include <string>

#include "foundation/Exceptions.h"
#include "nodes/qvData.h"

namespace vexal {

namespace {

using Maker = std::unique_ptr<qvNode> (*)(bool streaming);

template <typename T>
std::unique_ptr<qvNode> make(bool streaming) {
  return std::make_unique<qvData<T>>(streaming);
}

struct FactoryEntry {
  QVValueType_enum valueType;
  Maker maker;
  bool streaming;
};

// The rows of the node-type table; the time-stamped byte array is handled apart.
constexpr std::array kFactoryTable{
#define VEXAL_FACTORY_ROW(valueType, T, streaming) FactoryEntry{valueType, &make<T>, streaming},
    VEXAL_NODE_VALUE_TYPES(VEXAL_FACTORY_ROW)
#undef VEXAL_FACTORY_ROW
};

constexpr int32_t kFirstLevelWithStringRecords = 6;

// The type is looked up as the number it is: a number from the data server becomes an enumeration
// value only once it is known to be one.
std::unique_ptr<qvNode> makeEmptyNodeOfType(uint32_t type, QVAPIVersion_enum level) {
  if (type == QV_VALUE_TYPE_BYTE_ARRAY_TS)
    return static_cast<int32_t>(level) < kFirstLevelWithStringRecords ? make<std::string>(true)
                                                                      : make<CoreString>(true);
  for (const FactoryEntry& entry : kFactoryTable)
    if (static_cast<uint32_t>(entry.valueType) == type) return entry.maker(entry.streaming);
  VEXAL_THROW(QVException("Unknown node type (" + std::to_string(type) + "). Consider to upgrade the Quorvel API."));
}

}  // namespace

std::unique_ptr<qvNode> makeEmptyNode(QVValueType_enum type, QVAPIVersion_enum level) {
  return makeEmptyNodeOfType(static_cast<uint32_t>(type), level);
}

std::unique_ptr<qvNode> makeNode(QVValueType_enum type, QVAPIVersion_enum level) {
  std::unique_ptr<qvNode> node = makeEmptyNode(type, level);
  node->resizeChunks(1);
  return node;
}

std::unique_ptr<qvNode> makeNode(const QVEvent& event, QVAPIVersion_enum level) {
  std::unique_ptr<qvNode> node = makeEmptyNodeOfType(event.valueType, level);
  node->resizeChunks(1);
  return node;
}

}  // namespace vexal
