// The open HDF5 file of one save pass; only the writer's sources include it.
#pragma once

#include <memory>
#include <string>

#include "fileformats/hdf5/H5Handle.h"

namespace vexal {

/// An HDF5 file opened read-write for one pass of a save, and the name it was opened under.
class HDF5File {
 public:
  /// Opens the file at `path` read-write; when that fails, creates it, but never over an existing file
  /// (an existing file that is not HDF5 fails with "Unable to create file <path>").
  static std::unique_ptr<HDF5File> openOrCreate(const std::string& path);

  HDF5File(const HDF5File&) = delete;
  HDF5File& operator=(const HDF5File&) = delete;
  ~HDF5File();

  hid_t id() const { return handle_.get(); }
  const std::string& name() const { return name_; }
  /// Flushes every open object of the file to disk, or raises "Unable to flush file <name>".
  void flush();

 private:
  HDF5File(detail::H5Handle handle, std::string name);

  detail::H5Handle handle_;
  std::string name_;
};

}  // namespace vexal
