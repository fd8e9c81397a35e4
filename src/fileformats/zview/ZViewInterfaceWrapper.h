// The ZView saver: impedance samples and sweeps of a node tree as ZView text files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "fileformats/common/SelectiveNodeVisitor.h"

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
  /// The chunks written into the target's files: none when the trees held neither impedance samples nor
  /// sweeps.
  uint64_t chunksWritten() const { return chunksWritten_; }
  void setDirectory(std::string directory) { directory_ = std::move(directory); }
  void setDirectoryIndex(uint64_t index) { directoryIndex_ = index; }

 private:
  friend class WriteNodeToZView;

  std::string directory_;
  std::string baseName_;
  uint64_t directoryIndex_;
  bool overwrite_;
  std::string templateDirectory_;
  uint64_t chunksWritten_ = 0;
  std::map<std::string, std::shared_ptr<ZViewFile>> files_;
};

/// The visitor that writes impedance samples (one file series per node, split above 200 MiB) and sweeper
/// waves (a header per sweep) of one node into its `ZViewFile`; every other node type writes nothing.
class WriteNodeToZView final : public SelectiveNodeVisitor {
 public:
  WriteNodeToZView(std::string directory, std::shared_ptr<ZViewFile> file);

  /// Writes every node of the tree in path order; the largest chunk count of the nodes.
  static uint64_t write(ZViewInterfaceWrapper& target, const CoreNodeTree& tree);

  using SelectiveNodeVisitor::visit;
  void visit(const qvData<CoreImpedanceSample>& node) override;
  void visit(const qvData<CoreSweeperWave>& node) override;

 private:
  template <typename T, typename Write>
  void writeChunks(const qvData<T>& node, Write write);

  std::string directory_;
  std::shared_ptr<ZViewFile> file_;
  uint64_t chunksWritten_ = 0;
};

}  // namespace vexal
