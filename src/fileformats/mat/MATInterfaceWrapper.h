// Saving a node tree as one numbered MAT file, with the counters that module savers rely on.
#pragma once

#include <cstdint>
#include <string>

namespace vexal {

class CoreNodeTree;

/// Writes node trees as MAT files `<directory>/<name>_NNN/<name>_NNNNN.mat` and counts what it wrote.
///
/// The file index counts files since the last change of the directory index (or since construction),
/// the byte count their sizes; a failed save changes no counter. This is the entry through which the
/// save interface and the save engine write the MAT format.
class MATInterfaceWrapper {
 public:
  /// Longest full file path accepted, in UTF-16 code units, as the platform's classic path limit.
  static constexpr uint64_t kMaxPathLength = 260;

  MATInterfaceWrapper(std::string directory, std::string fileName, uint64_t directoryIndex, uint64_t fileIndex);

  /// Moves to another directory index; a different one restarts the file index and the byte count at 0.
  void setData(uint64_t directoryIndex);

  /// Writes one file with every node of `tree` and returns 1, the number of files written. The element
  /// tree is built before the file is opened, and the file replaces an earlier one of its name only
  /// when it is complete; any failure raises and leaves the counters unchanged.
  uint64_t save(const CoreNodeTree& tree);

  /// The byte count after the last completed save.
  uint64_t bytesWritten() const { return bytesWritten_; }
  uint64_t directoryIndex() const { return directoryIndex_; }
  uint64_t fileIndex() const { return fileIndex_; }
  uint64_t byteCount() const { return byteCount_; }

 private:
  std::string directory_;
  std::string fileName_;
  uint64_t directoryIndex_;
  uint64_t fileIndex_;
  uint64_t byteCount_ = 0;
  uint64_t bytesWritten_ = 0;
};

/// The number of UTF-16 code units of a UTF-8 text (each byte that starts no valid sequence counts one).
uint64_t utf16Length(const std::string& text);

}  // namespace vexal
