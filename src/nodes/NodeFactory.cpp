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

// The time-stamped byte array is absent: its container depends on the API level.
constexpr std::array kFactoryTable{
    FactoryEntry{QV_VALUE_TYPE_DOUBLE_DATA, &make<CoreDouble>, false},
    FactoryEntry{QV_VALUE_TYPE_INTEGER_DATA, &make<CoreInteger>, false},
    FactoryEntry{QV_VALUE_TYPE_DEMOD_SAMPLE, &make<CoreDemodSample>, true},
    FactoryEntry{QV_VALUE_TYPE_SCOPE_WAVE_OLD, &make<CoreScopeWave>, false},
    FactoryEntry{QV_VALUE_TYPE_AUXIN_SAMPLE, &make<CoreAuxInSample>, true},
    FactoryEntry{QV_VALUE_TYPE_DIO_SAMPLE, &make<CoreDioSample>, true},
    FactoryEntry{QV_VALUE_TYPE_BYTE_ARRAY, &make<std::string>, false},
    FactoryEntry{QV_VALUE_TYPE_PWA_WAVE, &make<CorePwaWave>, true},
    FactoryEntry{QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD, &make<CoreTreeChange>, false},
    FactoryEntry{QV_VALUE_TYPE_DOUBLE_DATA_TS, &make<CoreDouble>, true},
    FactoryEntry{QV_VALUE_TYPE_INTEGER_DATA_TS, &make<CoreInteger>, true},
    FactoryEntry{QV_VALUE_TYPE_COMPLEX_DATA, &make<CoreComplex>, true},
    FactoryEntry{QV_VALUE_TYPE_SCOPE_WAVE, &make<CoreScopeWave>, true},
    FactoryEntry{QV_VALUE_TYPE_SCOPE_WAVE_EX, &make<CoreScopeWave>, true},
    FactoryEntry{QV_VALUE_TYPE_COUNTER_SAMPLE, &make<CoreCounterSample>, true},
    FactoryEntry{QV_VALUE_TYPE_TRIGGER_SAMPLE, &make<CoreTriggerSample>, true},
    FactoryEntry{QV_VALUE_TYPE_TREE_CHANGE_DATA, &make<CoreTreeChange>, true},
    FactoryEntry{QV_VALUE_TYPE_ASYNC_REPLY, &make<CoreAsyncReply>, true},
    FactoryEntry{QV_VALUE_TYPE_VECTOR_DATA, &make<CoreVectorData>, true},
    FactoryEntry{QV_VALUE_TYPE_IMPEDANCE_SAMPLE, &make<CoreImpedanceSample>, true},
    FactoryEntry{QV_VALUE_TYPE_FENWY_WAVEFORM_VECTOR, &make<FenwyWaveformVectorData>, true},
    FactoryEntry{QV_VALUE_TYPE_FENWY_RESULT_LOGGER_VECTOR, &make<FenwyResultLoggerVectorData>, true},
    FactoryEntry{QV_VALUE_TYPE_FENWY_SCOPE_VECTOR, &make<FenwyScopeVectorData>, true},
    FactoryEntry{QV_VALUE_TYPE_FENWY_DEMODULATOR_VECTOR, &make<FenwyDemodulatorVectorData>, true},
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
