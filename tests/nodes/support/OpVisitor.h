// Test helper: a visitor that records the number of the operation a node reached.
#pragma once

#include "nodes/CoreNodeVisitor.h"
#include "nodes/qvData.h"
#include "nodes/qvNodeNone.h"

namespace vexal::testing {

/// Remembers which of the 24 visitor operations was called last (-1 before any).
class OpVisitor final : public CoreNodeVisitor {
 public:
  // -1 lies outside the range 0 to 23 that the overloads store, so a node whose accept() reaches
  // none of them can be told from one that reaches operation 0.
  int op = -1;

  // Each overload stores its own number and does nothing else, so `op` tells which static type
  // accept() passed on. The numbers must stay distinct, or two operations would look alike to a
  // test.
  void visit(const qvData<FenwyDemodulatorVectorData>&) override { op = 0; }
  void visit(const qvData<FenwyScopeVectorData>&) override { op = 1; }
  void visit(const qvData<FenwyResultLoggerVectorData>&) override { op = 2; }
  void visit(const qvData<CoreTriggerSample>&) override { op = 3; }
  void visit(const qvData<CoreCounterSample>&) override { op = 4; }
  void visit(const qvData<CoreImpedanceSample>&) override { op = 5; }
  void visit(const qvData<CoreVectorData>&) override { op = 6; }
  void visit(const qvData<CoreAsyncReply>&) override { op = 7; }
  void visit(const qvData<CoreAdvisorWave>&) override { op = 8; }
  void visit(const qvData<CoreSpectrumWave>&) override { op = 9; }
  void visit(const qvData<CoreSweeperWave>&) override { op = 10; }
  void visit(const qvData<CoreTreeChange>&) override { op = 11; }
  void visit(const qvData<CoreScopeWave>&) override { op = 12; }
  void visit(const qvData<CorePwaWave>&) override { op = 13; }
  void visit(const qvData<CoreComplex>&) override { op = 14; }
  void visit(const qvData<CoreDouble>&) override { op = 15; }
  void visit(const qvData<CoreDioSample>&) override { op = 16; }
  void visit(const qvData<CoreAuxInSample>&) override { op = 17; }
  void visit(const qvData<CoreDemodSample>&) override { op = 18; }
  void visit(const qvData<uint64_t>&) override { op = 19; }
  void visit(const qvData<CoreInteger>&) override { op = 20; }
  void visit(const qvData<std::string>&) override { op = 21; }
  void visit(const qvData<CoreString>&) override { op = 22; }
  // The one overload whose argument is not a qvData container.
  void visit(const qvNodeNone&) override { op = 23; }
};

// Every call uses a fresh visitor, so a node that reaches no overload gives -1 and not the number
// left by an earlier node.
inline int visitedOp(const qvNode& node) {
  OpVisitor visitor;
  node.accept(visitor);
  return visitor.op;
}

}  // namespace vexal::testing
