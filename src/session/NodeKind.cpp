#include "session/NodeKind.h"

#include <algorithm>
#include <array>

#include "nodes/CoreNodeVisitor.h"
#include "nodes/qvNode.h"

namespace vexal {

namespace {

enum class Kind { demod, vector, other };

/// Sorts a node into the three kinds polling distinguishes.
class KindVisitor final : public CoreNodeVisitor {
 public:
  Kind kind = Kind::other;

  void visit(const qvData<FenwyDemodulatorVectorData>&) override { kind = Kind::vector; }
  void visit(const qvData<FenwyScopeVectorData>&) override { kind = Kind::vector; }
  void visit(const qvData<FenwyResultLoggerVectorData>&) override { kind = Kind::vector; }
  void visit(const qvData<CoreVectorData>&) override { kind = Kind::vector; }
  void visit(const qvData<CoreDemodSample>&) override { kind = Kind::demod; }
  void visit(const qvData<CoreTriggerSample>&) override {}
  void visit(const qvData<CoreCounterSample>&) override {}
  void visit(const qvData<CoreImpedanceSample>&) override {}
  void visit(const qvData<CoreAsyncReply>&) override {}
  void visit(const qvData<CoreAdvisorWave>&) override {}
  void visit(const qvData<CoreSpectrumWave>&) override {}
  void visit(const qvData<CoreSweeperWave>&) override {}
  void visit(const qvData<CoreTreeChange>&) override {}
  void visit(const qvData<CoreScopeWave>&) override {}
  void visit(const qvData<CorePwaWave>&) override {}
  void visit(const qvData<CoreComplex>&) override {}
  void visit(const qvData<CoreDouble>&) override {}
  void visit(const qvData<CoreDioSample>&) override {}
  void visit(const qvData<CoreAuxInSample>&) override {}
  void visit(const qvData<uint64_t>&) override {}
  void visit(const qvData<CoreInteger>&) override {}
  void visit(const qvData<std::string>&) override {}
  void visit(const qvData<CoreString>&) override {}
  void visit(const qvNodeNone&) override {}
};

Kind kindOf(const qvNode& node) {
  KindVisitor visitor;
  node.accept(visitor);
  return visitor.kind;
}

}  // namespace

bool isDemodSampleNode(const qvNode& node) { return kindOf(node) == Kind::demod; }

bool isVectorDataNode(const qvNode& node) { return kindOf(node) == Kind::vector; }

namespace {

/// The event value types for which the node factory makes each container (0 fills unused places).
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

}  // namespace

bool nodeTakesValueType(const qvNode& node, uint32_t valueType) {
  ValueTypesVisitor visitor;
  node.accept(visitor);
  return valueType != 0 && std::find(visitor.types.begin(), visitor.types.end(), valueType) != visitor.types.end();
}

}  // namespace vexal
