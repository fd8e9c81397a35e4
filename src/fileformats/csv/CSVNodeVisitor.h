// The visitor that writes one node's chunks as records of its CSV data files.
#pragma once

#include <memory>
#include <string>

#include "nodes/CoreNodeVisitor.h"

namespace vexal {

class CSVFile;
class qvNode;

/// Walks a node's chunks in order and writes one record per sample or wave into the node's `CSVFile`,
/// a chunk-header row per written chunk of a node whose chunks carry headers, and the node's entry of
/// structure.xml. Empty chunks of the scalar setting types write the node's last value once per file.
class CSVNodeVisitor final : public CoreNodeVisitor {
 public:
  CSVNodeVisitor(std::string directory, std::shared_ptr<CSVFile> file);

  /// Visits the node and closes the file's streams afterwards, also when the visit fails.
  void write(const qvNode& node);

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

 private:
  template <typename T>
  void writeNode(const qvData<T>& node);
  template <typename T>
  void writeSample(const T& sample, bool streaming);

  std::string directory_;
  std::shared_ptr<CSVFile> file_;
};

}  // namespace vexal
