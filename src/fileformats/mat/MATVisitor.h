// The node visitor of the MAT format: the element of whatever node data it visits.
#pragma once

#include <memory>

#include "fileformats/mat/MATBase.h"
#include "nodes/CoreNodeVisitor.h"

namespace vexal {

class qvNode;

/// Turns the node it visits into one MAT element (`result`), through the node conversion of
/// `MATInterface`; the single-value types write their stored last value when the last chunk is empty.
class MATVisitor final : public CoreNodeVisitor {
 public:
  /// The node data of the newest instrument family have no MAT form: they give the empty placeholder,
  /// with a warning naming the node.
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
  /// A node that holds no data gives the empty placeholder.
  void visit(const qvNodeNone& node) override;

  std::shared_ptr<MATBase> result;

 private:
  template <typename T>
  void convert(const qvData<T>& node, bool useLastValue);
  void noMatForm(const qvNode& node);
};

}  // namespace vexal
