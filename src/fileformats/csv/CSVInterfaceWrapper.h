// The CSV saver: a node tree as CSV files per node, with chunk-header files and structure.xml.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace vexal {

class CoreNodeTree;
class CSVFile;
class StructureDocument;

/// Saves node trees as CSV into the save directory <directory>/<base name>_NNN: one `CSVFile` series per
/// node path (kept for the saver's life, so later saves append to the same files), and on `finalize` the
/// directory's structure.xml. The save interface makes one saver per save; the save engine keeps one.
class CSVInterfaceWrapper {
 public:
  CSVInterfaceWrapper(std::string directory, std::string baseName, uint64_t directoryIndex, uint64_t chunkOffset,
                      std::string separator, bool overwrite);
  ~CSVInterfaceWrapper();
  CSVInterfaceWrapper(const CSVInterfaceWrapper&) = delete;
  CSVInterfaceWrapper& operator=(const CSVInterfaceWrapper&) = delete;

  /// Writes every node in path order with the numbers in the locale `localeName`; the largest chunk count
  /// of the nodes (0 for an empty tree). A failure leaves the files of the nodes written before it.
  uint64_t save(const CoreNodeTree& tree, const std::string& localeName);
  /// Writes structure.xml of the current save directory and starts the bookkeeping of the next save.
  void finalize();
  /// Bytes of every file of the saver since the last finalize or change of directory.
  uint64_t savedBytes() const;
  void setDirectoryIndex(uint64_t index) { directoryIndex_ = index; }
  const std::string& separator() const { return separator_; }
  void setSeparator(std::string separator) { separator_ = std::move(separator); }
  void setDirectory(std::string directory) { directory_ = std::move(directory); }
  /// Puts the header of structure.xml, with the date of now.
  void putHeaderEntries();

  StructureDocument& structure() { return *structure_; }

 private:
  std::unique_ptr<StructureDocument> structure_;
  std::string author_ = "Tessaline AG";
  std::string description_ = "Quorvel Data Structure";
  std::map<std::string, std::shared_ptr<CSVFile>> files_;
  std::string directory_;
  std::string baseName_;
  uint64_t directoryIndex_;
  uint64_t chunkOffset_;
  std::string separator_;
  bool overwrite_;
};

}  // namespace vexal
