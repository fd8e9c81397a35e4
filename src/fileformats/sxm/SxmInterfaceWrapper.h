// The SXM saver: every chunk on a grid of a node tree as one SXM image file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nodes/CoreNodeVisitor.h"

namespace vexal {

class CoreNodeTree;
class SxmFile;
class qvNode;

/// Saves the demodulator, impedance, double and scope nodes of a tree as SXM files in the save directory
/// <directory>/<base name>_NNN; every node numbers its files from the save's running count. One saver
/// serves one save.
class SxmInterfaceWrapper {
 public:
  SxmInterfaceWrapper(std::string directory, std::string baseName, uint64_t directoryIndex, uint64_t runningCount);
  ~SxmInterfaceWrapper();
  SxmInterfaceWrapper(const SxmInterfaceWrapper&) = delete;
  SxmInterfaceWrapper& operator=(const SxmInterfaceWrapper&) = delete;

  /// Writes every node in path order; the largest chunk count of the nodes (0 for an empty tree).
  uint64_t save(const CoreNodeTree& tree);

 private:
  std::string directory_;
  std::string baseName_;
  uint64_t directoryIndex_;
  uint64_t runningCount_;
  std::map<std::string, std::shared_ptr<SxmFile>> files_;
};

/// The visitor that writes the grid chunks of one node into its `SxmFile`; node types other than
/// demodulator and impedance samples, double values and scope waves leave no file.
class WriteNodeToSxm final : public CoreNodeVisitor {
 public:
  WriteNodeToSxm(std::string directory, std::shared_ptr<SxmFile> file);

  /// Starts the file series in the directory of `directoryIndex` at `fileIndex` and visits the node; the
  /// file is closed afterwards however the visit ends.
  void write(const qvNode& node, uint64_t directoryIndex, uint64_t fileIndex);

  void visit(const qvData<FenwyDemodulatorVectorData>&) override {}
  void visit(const qvData<FenwyScopeVectorData>&) override {}
  void visit(const qvData<FenwyResultLoggerVectorData>&) override {}
  void visit(const qvData<CoreTriggerSample>&) override {}
  void visit(const qvData<CoreCounterSample>&) override {}
  void visit(const qvData<CoreImpedanceSample>& node) override;
  void visit(const qvData<CoreVectorData>&) override {}
  void visit(const qvData<CoreAsyncReply>&) override {}
  void visit(const qvData<CoreAdvisorWave>&) override {}
  void visit(const qvData<CoreSpectrumWave>&) override {}
  void visit(const qvData<CoreSweeperWave>&) override {}
  void visit(const qvData<CoreTreeChange>&) override {}
  void visit(const qvData<CoreScopeWave>& node) override;
  void visit(const qvData<CorePwaWave>&) override {}
  void visit(const qvData<CoreComplex>&) override {}
  void visit(const qvData<CoreDouble>& node) override;
  void visit(const qvData<CoreDioSample>&) override {}
  void visit(const qvData<CoreAuxInSample>&) override {}
  void visit(const qvData<CoreDemodSample>& node) override;
  void visit(const qvData<uint64_t>&) override {}
  void visit(const qvData<CoreInteger>&) override {}
  void visit(const qvData<std::string>&) override {}
  void visit(const qvData<CoreString>&) override {}
  void visit(const qvNodeNone&) override {}

 private:
  template <typename T, typename Fill>
  void writeChunks(const qvData<T>& node, const std::vector<std::pair<const char*, const char*>>& channels, Fill fill);

  std::string directory_;
  std::shared_ptr<SxmFile> file_;
};

}  // namespace vexal
