// The ZView saver: impedance samples and sweeps of a node tree as ZView text files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "nodes/CoreNodeVisitor.h"

namespace vexal {

class CoreNodeTree;
class ZViewFile;
class qvNode;

/// One ZView save target: the save directory <directory>/<base name>_NNN and one `ZViewFile` per node
/// path, kept for the target's life, so that a long-lived target appends to its files.
class ZViewInterfaceWrapper {
 public:
  /// `templateDirectory` holds "savefile_template.txt"; empty means the suite's settings folder.
  ZViewInterfaceWrapper(std::string directory, std::string baseName, uint64_t directoryIndex, bool overwrite,
                        std::string templateDirectory = std::string());
  ~ZViewInterfaceWrapper();
  ZViewInterfaceWrapper(const ZViewInterfaceWrapper&) = delete;
  ZViewInterfaceWrapper& operator=(const ZViewInterfaceWrapper&) = delete;

  /// Bytes of every file of the target since each file's directory started.
  uint64_t savedBytes() const;
  void setDirectory(std::string directory) { directory_ = std::move(directory); }
  void setDirectoryIndex(uint64_t index) { directoryIndex_ = index; }

 private:
  friend class WriteNodeToZView;

  std::string directory_;
  std::string baseName_;
  uint64_t directoryIndex_;
  bool overwrite_;
  std::string templateDirectory_;
  std::map<std::string, std::shared_ptr<ZViewFile>> files_;
};

/// The visitor that writes impedance samples (one file series per node, split above 200 MiB) and sweeper
/// waves (a header per sweep) of one node into its `ZViewFile`; every other node type writes nothing.
class WriteNodeToZView final : public CoreNodeVisitor {
 public:
  WriteNodeToZView(std::string directory, std::shared_ptr<ZViewFile> file);

  /// Writes every node of the tree in path order; the largest chunk count of the nodes.
  static uint64_t write(ZViewInterfaceWrapper& target, const CoreNodeTree& tree);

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
  void visit(const qvData<CoreSweeperWave>& node) override;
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

 private:
  std::string directory_;
  std::shared_ptr<ZViewFile> file_;
};

}  // namespace vexal
