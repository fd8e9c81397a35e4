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
class CSVNodeVisitor final : public ForwardingNodeVisitor<CSVNodeVisitor> {
 public:
  CSVNodeVisitor(std::string directory, std::shared_ptr<CSVFile> file);

  /// Visits the node and closes the file's streams afterwards, also when the visit fails.
  void write(const qvNode& node);

 private:
  friend class ForwardingNodeVisitor<CSVNodeVisitor>;
  template <typename T>
  void visitData(const qvData<T>& node);
  /// The empty node leaves no trace.
  void visitNone(const qvNodeNone&) {}
  template <typename T>
  void writeNode(const qvData<T>& node);
  template <typename T>
  void writeSample(const T& sample, bool streaming);

  std::string directory_;
  std::shared_ptr<CSVFile> file_;
};

}  // namespace vexal
