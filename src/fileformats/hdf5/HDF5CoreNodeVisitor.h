// The node visitor of the HDF5 writer: collects a node's chunk times, or writes the node's chunk of a pass.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nodes/CoreNodeVisitor.h"

namespace vexal {

class HDF5FileCreator;
template <typename T>
class qvDataChunk;

/// Reaches one node of a tree being saved as HDF5, in one of two modes. Collect mode records the creation
/// times of the node's chunks, so that the save can number the chunks of all nodes together. Write mode
/// writes the node's chunk of the current pass below its chunk group: columns, chunk header, sweeper
/// header, node attributes and file attributes, or, for a chunk without samples, the node's last value.
///
/// A node carries the module-result mark when a module made it as a result (`qvNode::multiChunk`); its
/// chunks are matched to passes by creation time and stored in fixed datasets, while the chunks of other
/// nodes go by position into extendible datasets.
class HDF5CoreNodeVisitor final : public ForwardingNodeVisitor<HDF5CoreNodeVisitor> {
 public:
  using SequenceMap = std::map<std::string, std::vector<uint64_t>>;

  HDF5CoreNodeVisitor(std::string nodePath, std::shared_ptr<HDF5FileCreator> fileCreator);

  /// The visited node's path as the tree holds it; the last part of its group path.
  std::string nodePath;
  /// The file being written; empty for a collect visit.
  std::shared_ptr<HDF5FileCreator> fileCreator;
  bool collectMode = false;
  /// Collect mode: the creation times of the node's chunks in chunk order for a marked node, {0} otherwise.
  SequenceMap creationTimes;
  /// Collect mode: the chunk count of a node without the mark, whose chunk i is written in pass i.
  std::map<std::string, uint64_t> positionalChunkCounts;
  /// Write mode: each node's sequence number per chunk, owned by the save for the length of the visit.
  const SequenceMap* chunkSequence = nullptr;
  /// Write mode: the pass whose chunk is written.
  uint64_t sequenceNumber = 0;
  /// Write mode: the number of the chunk group, when the file creator numbers its groups.
  uint64_t groupNumber = 0;

 private:
  friend class ForwardingNodeVisitor<HDF5CoreNodeVisitor>;
  template <typename T>
  void visitData(const qvData<T>& node);
  /// The empty node leaves no trace.
  void visitNone(const qvNodeNone&) {}
  template <typename T>
  void writeNode(const qvData<T>& node);
  template <typename T>
  void collect(const qvData<T>& node);
  template <typename T>
  void writeChunkColumns(const qvDataChunk<T>& chunk, const std::string& groupPath, uint64_t rows);
  template <typename T>
  void writeLastValue(const qvData<T>& node, const std::string& groupPath);
  template <typename T, typename E>
  void writeLastValueColumns(const qvDataChunk<T>& chunk, const std::string& groupPath, E selector);
  void writeNodeAttributes(const std::string& groupPath, const char* typeName, double timeBase);
  void writeFileAttributes();

  // The unsigned 64-bit columns of a last value (time stamps among them) go to the file once per visit;
  // handing them over again would append them twice to extendible datasets and misalign the columns.
  bool timestampColumnsWritten_ = false;
};

}  // namespace vexal
