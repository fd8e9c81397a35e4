// A new file written under a temporary name beside its final path and renamed to it once complete.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vexal {

/// Creates a new, empty file under a hidden temporary name in the folder of `path` (never over an existing
/// file), which a writer fills through the descriptor or by its path. `commit` puts it on the disk and
/// renames it to `path`; a file that is never committed is removed when the object goes. So a file appears
/// under its final name only when it is complete, also after a power cut: a write that fails, or a process
/// that is killed, leaves no file there that looks like a result (a killed process leaves the hidden
/// temporary file), and the file it replaces stays whole until then. The temporary name has a short fixed
/// length, so every final name the system takes can be written. Failures raise `QVAPIException` with the
/// final path and the system's reason.
class StagedFile {
 public:
  explicit StagedFile(std::string path);
  /// Closes a descriptor still held and removes the temporary file unless it was committed.
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  /// The final path.
  const std::string& path() const { return path_; }
  /// Where the file lies until it is committed.
  const std::string& temporaryPath() const { return temporaryPath_; }
  /// Whether the descriptor opened for writing is still here to be taken.
  bool holdsDescriptor() const { return fd_ >= 0; }
  /// The descriptor of the temporary file, open for writing; the caller owns and closes it from now on.
  int takeDescriptor();
  /// Flushes the file to the disk and renames it to the final path, replacing a file of that name, then
  /// flushes the folder's entry; the caller has closed a descriptor it took. Raises "Failed to write file
  /// '<path>': <reason>." when the flush or the rename fails.
  void commit();
  /// Writes `pieces` one after the other as the whole file through the descriptor still held, and
  /// commits it. Raises "Failed to write file '<path>': <reason>." when a write fails.
  void writeAndCommit(std::span<const std::string_view> pieces);

 private:
  std::string path_;
  std::string temporaryPath_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace vexal
