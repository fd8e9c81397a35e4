// The C value type of a node, as the C interface reports it for a module's result node.
#pragma once

#include "nodes/CoreNodeVisitor.h"
#include "qvAPI.h"

namespace vexal {
class qvNode;
}

namespace vexal::detail {

/// Finds the `QVValueType_enum` of the visited node; where two codes exist the node's streaming flag
/// chooses the time-stamped one.
class CoreNodeTypeVisitor final : public CoreNodeVisitor {
 public:
  /// The value type of the node.
  static QVValueType_enum of(const qvNode& node);

  void visit(const qvData<FenwyDemodulatorVectorData>& node) override;
  void visit(const qvData<FenwyScopeVectorData>& node) override;
  void visit(const qvData<FenwyResultLoggerVectorData>& node) override;
  void visit(const qvData<CoreTriggerSample>& node) override;
  void visit(const qvData<CoreCounterSample>& node) override;
  void visit(const qvData<CoreImpedanceSample>& node) override;
  void visit(const qvData<CoreVectorData>& node) override;
  void visit(const qvData<CoreAsyncReply>& node) override;
  void visit(const qvData<CoreAdvisorWave>& node) override;
  void visit(const qvData<CoreSpectrumWave>& node) override;
  void visit(const qvData<CoreSweeperWave>& node) override;
  void visit(const qvData<CoreTreeChange>& node) override;
  void visit(const qvData<CoreScopeWave>& node) override;
  void visit(const qvData<CorePwaWave>& node) override;
  void visit(const qvData<CoreComplex>& node) override;
  void visit(const qvData<CoreDouble>& node) override;
  void visit(const qvData<CoreDioSample>& node) override;
  void visit(const qvData<CoreAuxInSample>& node) override;
  void visit(const qvData<CoreDemodSample>& node) override;
  void visit(const qvData<uint64_t>& node) override;
  void visit(const qvData<CoreInteger>& node) override;
  void visit(const qvData<std::string>& node) override;
  void visit(const qvData<CoreString>& node) override;
  void visit(const qvNodeNone& node) override;

  QVValueType_enum type = QV_VALUE_TYPE_NONE;

 private:
  void byStreaming(const qvNode& node, QVValueType_enum streaming, QVValueType_enum plain);
};

}  // namespace vexal::detail
