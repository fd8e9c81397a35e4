#include "session/NodeKind.h"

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

}  // namespace vexal
