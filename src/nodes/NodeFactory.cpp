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
  uint32_t valueType;
  Maker maker;
  bool streaming;
};

// Value type 38 is absent: its container depends on the API level.
constexpr std::array kFactoryTable{
    FactoryEntry{1, &make<CoreDouble>, false},
    FactoryEntry{2, &make<CoreInteger>, false},
    FactoryEntry{3, &make<CoreDemodSample>, true},
    FactoryEntry{4, &make<CoreScopeWave>, false},
    FactoryEntry{5, &make<CoreAuxInSample>, true},
    FactoryEntry{6, &make<CoreDioSample>, true},
    FactoryEntry{7, &make<std::string>, false},
    FactoryEntry{8, &make<CorePwaWave>, true},
    FactoryEntry{16, &make<CoreTreeChange>, false},
    FactoryEntry{32, &make<CoreDouble>, true},
    FactoryEntry{33, &make<CoreInteger>, true},
    FactoryEntry{34, &make<CoreComplex>, true},
    FactoryEntry{35, &make<CoreScopeWave>, true},
    FactoryEntry{36, &make<CoreScopeWave>, true},
    FactoryEntry{46, &make<CoreCounterSample>, true},
    FactoryEntry{47, &make<CoreTriggerSample>, true},
    FactoryEntry{48, &make<CoreTreeChange>, true},
    FactoryEntry{50, &make<CoreAsyncReply>, true},
    FactoryEntry{67, &make<CoreVectorData>, true},
    FactoryEntry{68, &make<CoreImpedanceSample>, true},
    FactoryEntry{69, &make<FenwyWaveformVectorData>, true},
    FactoryEntry{70, &make<FenwyResultLoggerVectorData>, true},
    FactoryEntry{71, &make<FenwyScopeVectorData>, true},
    FactoryEntry{72, &make<FenwyDemodulatorVectorData>, true},
};

constexpr uint32_t kTimestampedByteArray = 38;
constexpr int32_t kFirstLevelWithStringRecords = 6;

}  // namespace

std::unique_ptr<qvNode> makeEmptyNode(QVValueType_enum type, QVAPIVersion_enum level) {
  const auto number = static_cast<uint32_t>(type);
  if (number == kTimestampedByteArray)
    return static_cast<int32_t>(level) < kFirstLevelWithStringRecords ? make<std::string>(true) : make<CoreString>(true);
  for (const FactoryEntry& entry : kFactoryTable)
    if (entry.valueType == number) return entry.maker(entry.streaming);
  VEXAL_THROW(QVException("Unknown node type (" + std::to_string(number) + "). Consider to upgrade the Quorvel API."));
}

std::unique_ptr<qvNode> makeNode(QVValueType_enum type, QVAPIVersion_enum level) {
  std::unique_ptr<qvNode> node = makeEmptyNode(type, level);
  node->resizeChunks(1);
  return node;
}

std::unique_ptr<qvNode> makeNode(const QVEvent& event, QVAPIVersion_enum level) {
  return makeNode(static_cast<QVValueType_enum>(event.valueType), level);
}

}  // namespace vexal
