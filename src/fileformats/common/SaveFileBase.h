// The common base of the per-node file writers: numbered save directories and file series, byte counts.
#pragma once

#include <cstdint>
#include <string>

#include "fileformats/common/OutputFile.h"

namespace vexal {

/// One node's series of numbered files in a numbered save directory: <directory>/<base>_NNN holds
/// <node path as name>_NNNNN.<extension>. The directory is created on the first open; a new directory
/// index starts the file numbers and byte counts again. Files are opened truncating (`overwrite`) or
/// appending. Opening, writing and closing raise `QVAPIException` when the system refuses, so a writer
/// never counts a record as written that is not in its file.
class SaveFileBase {
 public:
  SaveFileBase(std::string nodePath, std::string directory, std::string baseName, std::string extension);
  /// Closes an open file, without reporting: a file still open here belongs to a save that failed already.
  virtual ~SaveFileBase();
  SaveFileBase(const SaveFileBase&) = delete;
  SaveFileBase& operator=(const SaveFileBase&) = delete;

  /// Starts over the per-save bookkeeping of a derived writer; nothing in the base.
  virtual void reset() {}

  /// Switches to the save directory of `index`: its files count from 0, its bytes from 0. The current
  /// index changes nothing.
  void startDirectory(uint64_t index);
  void setFileIndex(uint64_t index) { fileIndex_ = index; }
  /// Creates the current save directory with its parents, once.
  void ensureDirectory();
  /// Opens the current file of the series unless one is open. Linux files have no text mode: `binary` only
  /// documents the writer's intent.
  void openFile(bool binary);
  /// Closes the current file (when one is open), adds its size to the total and moves to the next number.
  void closeFile();
  /// Closes the current file and records its size, keeping its number.
  void closeStream();
  /// Closes the current file without recording or reporting anything: the way out of a failed write. What
  /// the file holds is unknown, so the next record starts a part of its own again (column names, header).
  void abandonStream() {
    output_.abandon();
    rowsInFile_ = 0;
  }
  /// Records the current file's size after a record, and raises a write that failed.
  void updateFileBytes();
  /// Bytes of the files closed since the directory started, plus the current file's last recorded size.
  uint64_t savedBytes() const { return totalBytes_ + fileBytes_; }
  void resetByteCounters() {
    totalBytes_ = 0;
    fileBytes_ = 0;
  }

  /// The file name of the current number: the node path made a name, then `suffix`, "_NNNNN.<extension>".
  std::string fileName(const std::string& suffix) const;
  /// The full path of `fileName(suffix)` in the current save directory.
  std::string filePath(const std::string& suffix) const;

  const std::string& nodePath() const { return nodePath_; }
  const std::string& directory() const { return directory_; }
  void setDirectory(std::string directory) { directory_ = std::move(directory); }
  const std::string& directoryName() const { return directoryName_; }
  uint64_t directoryIndex() const { return directoryIndex_; }
  uint64_t fileIndex() const { return fileIndex_; }
  uint64_t fileBytes() const { return fileBytes_; }
  uint64_t& rowsInFile() { return rowsInFile_; }
  bool lastValueWritten() const { return lastValueWritten_; }
  void setLastValueWritten(bool written) { lastValueWritten_ = written; }
  bool overwrite() const { return overwrite_; }
  void setOverwrite(bool overwrite) { overwrite_ = overwrite; }
  OutputFile& output() { return output_; }

 private:
  // Closes the file; its size, or the failure to write it, after which the next record starts afresh.
  uint64_t closeOutput();

  uint64_t directoryIndex_ = 0;
  uint64_t fileIndex_ = 0;
  std::string directory_;
  std::string baseName_;
  std::string directoryName_;
  uint64_t totalBytes_ = 0;
  uint64_t fileBytes_ = 0;
  bool directoryCreated_ = false;
  bool lastValueWritten_ = false;
  std::string extension_;
  bool overwrite_ = true;
  std::string nodePath_;
  OutputFile output_;
  uint64_t rowsInFile_ = 0;
};

/// Runs `write` on a writer whose files must be closed however it ends: closed and recorded after a
/// normal end, closed silently when `write` throws (its error is the one that counts).
template <typename Write, typename Close, typename Abandon>
void closingAfter(Write&& write, Close&& close, Abandon&& abandon) {
  try {
    write();
  } catch (...) {
    abandon();
    throw;
  }
  close();
}

}  // namespace vexal
