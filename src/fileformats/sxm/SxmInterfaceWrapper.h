// The SXM saver: every chunk on a grid of a node tree as one SXM image file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fileformats/common/SelectiveNodeVisitor.h"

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
  /// The image files the saves wrote: none when no chunk of the trees lay on a grid.
  uint64_t imagesWritten() const { return imagesWritten_; }

 private:
  std::string directory_;
  std::string baseName_;
  uint64_t directoryIndex_;
  uint64_t runningCount_;
  uint64_t imagesWritten_ = 0;
  std::map<std::string, std::shared_ptr<SxmFile>> files_;
};

/// The visitor that writes the grid chunks of one node into its `SxmFile`; node types other than
/// demodulator and impedance samples, double values and scope waves leave no file.
class WriteNodeToSxm final : public SelectiveNodeVisitor {
 public:
  WriteNodeToSxm(std::string directory, std::shared_ptr<SxmFile> file);

  /// Starts the file series in the directory of `directoryIndex` at `fileIndex` and visits the node; the
  /// file is closed afterwards however the visit ends. The number of image files written.
  uint64_t write(const qvNode& node, uint64_t directoryIndex, uint64_t fileIndex);

  using SelectiveNodeVisitor::visit;
  void visit(const qvData<CoreImpedanceSample>& node) override;
  void visit(const qvData<CoreScopeWave>& node) override;
  void visit(const qvData<CoreDouble>& node) override;
  void visit(const qvData<CoreDemodSample>& node) override;

 private:
  template <typename T, typename Fill>
  void writeChunks(const qvData<T>& node, const std::vector<std::pair<const char*, const char*>>& channels, Fill fill);

  std::string directory_;
  std::shared_ptr<SxmFile> file_;
  uint64_t imagesWritten_ = 0;
};

}  // namespace vexal
