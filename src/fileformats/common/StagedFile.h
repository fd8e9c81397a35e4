// A new file written under a temporary name beside its final path and renamed to it once complete.
#pragma once

#include <string>

namespace vexal {

/// Creates a new, empty file under a hidden temporary name in the folder of `path` (never over an existing
/// file), which a writer fills through the descriptor or by its path. `commit` renames it to `path`; a file
/// that is never committed is removed when the object goes. So a file appears under its final name only
/// when it is complete: a write that fails, or a process that is killed, leaves no file there that looks
/// like a result (a killed process leaves the hidden temporary file). Failures raise `QVAPIException`
/// with the final path and the system's reason.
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
  /// Renames the temporary file to the final path, replacing a file of that name; the caller has closed
  /// the descriptor. Raises "Failed to write file '<path>': <reason>." when the rename fails.
  void commit();

 private:
  std::string path_;
  std::string temporaryPath_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace vexal
