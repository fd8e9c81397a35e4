#include "session/NodeKind.h"

#include <algorithm>
#include <array>

#include "nodes/CoreNodeVisitor.h"
#include "nodes/qvNode.h"

namespace vexal {

namespace {

/// The event value types for which the node factory makes each container (0 fills unused places);
/// the first one tells the kinds apart that polling treats specially.
class ValueTypesVisitor final : public CoreNodeVisitor {
 public:
  std::array<uint32_t, 3> types{};

  void visit(const qvData<FenwyDemodulatorVectorData>&) override { types = {72}; }
  void visit(const qvData<FenwyScopeVectorData>&) override { types = {71}; }
  void visit(const qvData<FenwyResultLoggerVectorData>&) override { types = {70}; }
  void visit(const qvData<CoreTriggerSample>&) override { types = {47}; }
  void visit(const qvData<CoreCounterSample>&) override { types = {46}; }
  void visit(const qvData<CoreImpedanceSample>&) override { types = {68}; }
  // Also the waveform vector node, which visits as plain vector data.
  void visit(const qvData<CoreVectorData>&) override { types = {67, 69}; }
  void visit(const qvData<CoreAsyncReply>&) override { types = {50}; }
  void visit(const qvData<CoreAdvisorWave>&) override { types = {66}; }
  void visit(const qvData<CoreSpectrumWave>&) override { types = {65}; }
  void visit(const qvData<CoreSweeperWave>&) override { types = {64}; }
  void visit(const qvData<CoreTreeChange>&) override { types = {16, 48}; }
  void visit(const qvData<CoreScopeWave>&) override { types = {4, 35, 36}; }
  void visit(const qvData<CorePwaWave>&) override { types = {8}; }
  void visit(const qvData<CoreComplex>&) override { types = {34}; }
  void visit(const qvData<CoreDouble>&) override { types = {1, 32}; }
  void visit(const qvData<CoreDioSample>&) override { types = {6}; }
  void visit(const qvData<CoreAuxInSample>&) override { types = {5}; }
  void visit(const qvData<CoreDemodSample>&) override { types = {3}; }
  void visit(const qvData<uint64_t>&) override {}
  void visit(const qvData<CoreInteger>&) override { types = {2, 33}; }
  void visit(const qvData<std::string>&) override { types = {7, 38}; }
  void visit(const qvData<CoreString>&) override { types = {7, 38}; }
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
