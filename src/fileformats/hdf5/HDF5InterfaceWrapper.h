// The entry of the HDF5 writer: saves a node tree into numbered HDF5 files, one pass per chunk group.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vexal {

class CoreNodeTree;
class HDF5FileCreator;

/// What the save interface (once per save) and the save engine (for its whole life) call to write a
/// `CoreNodeTree` as HDF5. Each `save` numbers the chunks of all nodes, then writes them in passes: a pass
/// opens the file, lets every node write its chunk of the pass and closes the file again.
class HDF5InterfaceWrapper {
 public:
  /// A file that already holds more bytes is not extended; the pass moves on to the next file index.
  static constexpr uint64_t kMaxFileSize = 1000000000;

  /// `fileMode` 0 writes the passes of one save into the chunk groups `chunkOffset`, `chunkOffset` + 1, ...
  /// of one file; 1 writes every pass below "000" of a new file from index `chunkOffset` on; any other value
  /// writes every pass into one file from index `chunkOffset` on, recorded nodes below "000" (appending) and
  /// module results in the numbered groups of their passes, so none of their chunks overwrites another.
  HDF5InterfaceWrapper(std::string directory, std::string baseName, uint64_t directoryIndex,
                       const std::string& moduleName, const std::string& deviceTypeName, uint64_t chunkOffset,
                       bool autosave, int32_t fileMode);
  HDF5InterfaceWrapper(const HDF5InterfaceWrapper&) = delete;
  HDF5InterfaceWrapper& operator=(const HDF5InterfaceWrapper&) = delete;
  ~HDF5InterfaceWrapper();

  /// Writes the tree and returns the number of passes written; 0 when there was no chunk to write. The save
  /// directory is created in every case. A file the save makes is written under a temporary name and gets
  /// its own when every pass is written. Failures are exceptions; they remove the files the save made,
  /// while what earlier passes appended to an existing file stays.
  uint64_t save(const CoreNodeTree& tree);
  /// The bytes of every file below the save directory of the current directory index, subfolders included.
  uint64_t savedBytes() const;

  uint64_t directoryIndex() const { return directoryIndex_; }
  /// The save engine moves to a new save directory between saves.
  void setDirectoryIndex(uint64_t index) { directoryIndex_ = index; }
  const HDF5FileCreator& fileCreator() const { return *fileCreator_; }

 private:
  std::string directory_;
  std::string baseName_;
  uint64_t directoryIndex_;
  std::shared_ptr<HDF5FileCreator> fileCreator_;
  bool autosave_;
  int32_t fileMode_;
  uint64_t chunkOffset_;
  uint64_t maxFileSize_ = kMaxFileSize;
};

}  // namespace vexal
