// The open HDF5 file of one save pass; only the writer's sources include it.
#pragma once

#include <memory>
#include <string>

#include "fileformats/hdf5/H5Handle.h"

namespace vexal {

class StagedFile;

/// An HDF5 file opened read-write for one pass of a save, and the name it was opened under. While it is
/// open it is the file its thread writes: a write the file system refuses makes it a failed file, whose
/// remaining writes are dropped (`detail::discardWritesAfterFailure`) and whose `close` raises the failure.
class HDF5File {
 public:
  /// Opens the file at `path` read-write; when that fails, creates it, but never over an existing file
  /// (an existing file that is not HDF5 fails with "Unable to create file <path>").
  static std::unique_ptr<HDF5File> openOrCreate(const std::string& path);
  /// Opens a new file written under a temporary name, read-write, making it an empty HDF5 file first when
  /// it is still empty; messages name its final path.
  static std::unique_ptr<HDF5File> openStaged(StagedFile& staged);

  HDF5File(const HDF5File&) = delete;
  HDF5File& operator=(const HDF5File&) = delete;
  /// Closes the file without raising: for the way out of a pass that failed already.
  ~HDF5File();

  hid_t id() const { return handle_.get(); }
  const std::string& name() const { return name_; }
  /// Flushes every open object of the file to disk, or raises "Unable to flush file <name>".
  void flush();
  /// Writes what is left and closes the file; raises `HDF5FileException` when a write of the file failed
  /// at any time ("Unable to write file <name>: <reason>").
  void close();

  /// The file that this thread writes, or null.
  static HDF5File* writingOnThisThread();
  /// The file has failed with `text` (the file driver drops its writes from the refused one on).
  void discardWrites(const std::string& text, const std::string& systemReason);

 private:
  HDF5File(detail::H5Handle handle, std::string name);
  void closeQuietly();

  detail::H5Handle handle_;
  std::string name_;
  HDF5File* previous_ = nullptr;
  std::string failure_;
};

}  // namespace vexal
