// A node visitor that ignores every data type its writer does not override.
#pragma once

#include "nodes/CoreNodeVisitor.h"

namespace vexal {

/// Base of the writers that handle a few node data types and leave the rest untouched (SXM, ZView).
class SelectiveNodeVisitor : public CoreNodeVisitor {
 public:
  void visit(const qvData<FenwyDemodulatorVectorData>&) override {}
  void visit(const qvData<FenwyScopeVectorData>&) override {}
  void visit(const qvData<FenwyResultLoggerVectorData>&) override {}
  void visit(const qvData<CoreTriggerSample>&) override {}
  void visit(const qvData<CoreCounterSample>&) override {}
  void visit(const qvData<CoreImpedanceSample>&) override {}
  void visit(const qvData<CoreVectorData>&) override {}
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
  void visit(const qvData<CoreDemodSample>&) override {}
  void visit(const qvData<uint64_t>&) override {}
  void visit(const qvData<CoreInteger>&) override {}
  void visit(const qvData<std::string>&) override {}
  void visit(const qvData<CoreString>&) override {}
  void visit(const qvNodeNone&) override {}

 protected:
  ~SelectiveNodeVisitor() = default;
};

}  // namespace vexal
