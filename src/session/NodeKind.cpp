#include "session/NodeKind.h"

#include <algorithm>
#include <array>

#include "nodes/CoreNodeVisitor.h"
#include "nodes/qvNode.h"

namespace vexal {

namespace {

/// The event value types for which the node factory makes each container (none fills unused places);
/// the first one tells the kinds apart that polling treats specially.
class ValueTypesVisitor final : public CoreNodeVisitor {
 public:
  std::array<uint32_t, 3> types{};

  void visit(const qvData<FenwyDemodulatorVectorData>&) override { types = {QV_VALUE_TYPE_FENWY_DEMODULATOR_VECTOR}; }
  void visit(const qvData<FenwyScopeVectorData>&) override { types = {QV_VALUE_TYPE_FENWY_SCOPE_VECTOR}; }
  void visit(const qvData<FenwyResultLoggerVectorData>&) override {
    types = {QV_VALUE_TYPE_FENWY_RESULT_LOGGER_VECTOR};
  }
  void visit(const qvData<CoreTriggerSample>&) override { types = {QV_VALUE_TYPE_TRIGGER_SAMPLE}; }
  void visit(const qvData<CoreCounterSample>&) override { types = {QV_VALUE_TYPE_COUNTER_SAMPLE}; }
  void visit(const qvData<CoreImpedanceSample>&) override { types = {QV_VALUE_TYPE_IMPEDANCE_SAMPLE}; }
  // Also the waveform vector node, which visits as plain vector data.
  void visit(const qvData<CoreVectorData>&) override {
    types = {QV_VALUE_TYPE_VECTOR_DATA, QV_VALUE_TYPE_FENWY_WAVEFORM_VECTOR};
  }
  void visit(const qvData<CoreAsyncReply>&) override { types = {QV_VALUE_TYPE_ASYNC_REPLY}; }
  void visit(const qvData<CoreAdvisorWave>&) override { types = {QV_VALUE_TYPE_ADVISOR_WAVE}; }
  void visit(const qvData<CoreSpectrumWave>&) override { types = {QV_VALUE_TYPE_SPECTRUM_WAVE}; }
  void visit(const qvData<CoreSweeperWave>&) override { types = {QV_VALUE_TYPE_SWEEPER_WAVE}; }
  void visit(const qvData<CoreTreeChange>&) override {
    types = {QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD, QV_VALUE_TYPE_TREE_CHANGE_DATA};
  }
  void visit(const qvData<CoreScopeWave>&) override {
    types = {QV_VALUE_TYPE_SCOPE_WAVE_OLD, QV_VALUE_TYPE_SCOPE_WAVE, QV_VALUE_TYPE_SCOPE_WAVE_EX};
  }
  void visit(const qvData<CorePwaWave>&) override { types = {QV_VALUE_TYPE_PWA_WAVE}; }
  void visit(const qvData<CoreComplex>&) override { types = {QV_VALUE_TYPE_COMPLEX_DATA}; }
  void visit(const qvData<CoreDouble>&) override { types = {QV_VALUE_TYPE_DOUBLE_DATA, QV_VALUE_TYPE_DOUBLE_DATA_TS}; }
  void visit(const qvData<CoreDioSample>&) override { types = {QV_VALUE_TYPE_DIO_SAMPLE}; }
  void visit(const qvData<CoreAuxInSample>&) override { types = {QV_VALUE_TYPE_AUXIN_SAMPLE}; }
  void visit(const qvData<CoreDemodSample>&) override { types = {QV_VALUE_TYPE_DEMOD_SAMPLE}; }
  void visit(const qvData<uint64_t>&) override {}
  void visit(const qvData<CoreInteger>&) override {
    types = {QV_VALUE_TYPE_INTEGER_DATA, QV_VALUE_TYPE_INTEGER_DATA_TS};
  }
  void visit(const qvData<std::string>&) override { types = {QV_VALUE_TYPE_BYTE_ARRAY, QV_VALUE_TYPE_BYTE_ARRAY_TS}; }
  void visit(const qvData<CoreString>&) override { types = {QV_VALUE_TYPE_BYTE_ARRAY, QV_VALUE_TYPE_BYTE_ARRAY_TS}; }
  void visit(const qvNodeNone&) override {}
};

std::array<uint32_t, 3> valueTypesOf(const qvNode& node) {
  ValueTypesVisitor visitor;
  node.accept(visitor);
  return visitor.types;
}

}  // namespace

bool isDemodSampleNode(const qvNode& node) { return valueTypesOf(node)[0] == QV_VALUE_TYPE_DEMOD_SAMPLE; }

bool isVectorDataNode(const qvNode& node) {
  const uint32_t first = valueTypesOf(node)[0];
  return first == QV_VALUE_TYPE_VECTOR_DATA ||
         (first >= QV_VALUE_TYPE_FENWY_RESULT_LOGGER_VECTOR && first <= QV_VALUE_TYPE_FENWY_DEMODULATOR_VECTOR);
}

bool nodeTakesValueType(const qvNode& node, uint32_t valueType) {
  const std::array<uint32_t, 3> types = valueTypesOf(node);
  return valueType != 0 && std::find(types.begin(), types.end(), valueType) != types.end();
}

}  // namespace vexal
