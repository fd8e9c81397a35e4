// Ownership of HDF5 identifiers and the error texts of the HDF5 writer; only the writer's sources include it.
#pragma once

#include <hdf5.h>

#include <string>
#include <utility>

namespace vexal::detail {

/// Owns one HDF5 identifier and releases it with the close function of its kind (H5Dclose, H5Tclose, ...).
class H5Handle {
 public:
  using Close = herr_t (*)(hid_t);

  H5Handle() = default;
  H5Handle(hid_t id, Close close) : id_(id), close_(close) {}
  H5Handle(H5Handle&& other) noexcept : id_(std::exchange(other.id_, H5I_INVALID_HID)), close_(other.close_) {}
  H5Handle& operator=(H5Handle&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, H5I_INVALID_HID);
      close_ = other.close_;
    }
    return *this;
  }
  H5Handle(const H5Handle&) = delete;
  H5Handle& operator=(const H5Handle&) = delete;
  ~H5Handle() { reset(); }

  hid_t get() const { return id_; }
  bool valid() const { return id_ >= 0; }
  /// Closes the identifier. A dataset is flushed first: should that fail, the rest of its file's writes
  /// are discarded (`discardWritesAfterFailure`), so that the close itself cannot fail.
  void reset();

 private:
  hid_t id_ = H5I_INVALID_HID;
  Close close_ = nullptr;
};

/// Keeps the HDF5 library from printing its error stack to stderr while the writer turns the errors
/// into exceptions itself; restores the caller's setting on the way out.
class H5ErrorPrintingOff {
 public:
  H5ErrorPrintingOff();
  ~H5ErrorPrintingOff();
  H5ErrorPrintingOff(const H5ErrorPrintingOff&) = delete;
  H5ErrorPrintingOff& operator=(const H5ErrorPrintingOff&) = delete;

 private:
  H5E_auto2_t function_ = nullptr;
  void* data_ = nullptr;
};

/// What the thread's HDF5 error stack said beyond its first error.
struct H5StackFacts {
  /// A read, write, seek or truncate of the file system failed.
  bool fileSystemFailed = false;
  /// The system's reason for that failure ("No space left on device"), when the library quoted it.
  std::string systemReason;
};

/// `prefix`, a blank and the library's description ("(major) minor") of the first error on the thread's
/// error stack, which it empties; nothing after the blank when the stack is empty, and ": Unknown HDF5
/// error" in place of both when the stack cannot be read. `facts`, when given, receives what else the
/// stack told.
std::string errorStackText(const std::string& prefix, H5StackFacts* facts = nullptr);

/// The HDF5 library keeps the identifier of an object whose close failed, although it has freed the
/// object, and stumbles over it when the process ends ("infinite loop closing library", or a crash); a
/// close fails when it cannot write what it still holds. So once the file system has refused a write to
/// the file this thread writes (`HDF5File`), the writer's file driver drops the rest of that file's writes
/// (`writerFileAccess`): every identifier can then be closed. The file counts as failed with `text` (and
/// the system's reason); closing it raises that. Without a file open on this thread nothing happens.
void discardWritesAfterFailure(const std::string& text, const H5StackFacts& facts);

/// Throws `Exception` with `errorStackText(prefix)`; a file system failure on the stack also discards the
/// rest of the writes of the thread's file (`discardWritesAfterFailure`).
template <typename Exception>
[[noreturn]] void throwH5(const std::string& prefix) {
  H5StackFacts facts;
  const std::string text = errorStackText(prefix, &facts);
  if (facts.fileSystemFailed) discardWritesAfterFailure(text, facts);
  throw Exception(text);
}

/// `prefix` followed by the path in double quotes and a colon, as the object errors write it.
std::string quotedPath(const std::string& prefix, const std::string& path);

/// Whether a link exists at the absolute path. A path on which a group is missing (or is not a group)
/// counts as absent; only a failing lookup of the root raises "Invalid link for exist()".
bool linkExists(hid_t file, const std::string& path);

/// Opens the group at the absolute path, or raises "Unable to open the group "<path>":".
H5Handle openGroup(hid_t file, const std::string& path);

/// Creates the group at the absolute path together with its missing parents.
void createGroupWithParents(hid_t file, const std::string& path);

/// The text type of columns and attributes: variable-length strings, character set UTF-8.
H5Handle textType();

/// A dataspace of rank 1 with `size` elements, extendible without limit when `extendible`.
H5Handle makeSimpleSpace(hsize_t size, bool extendible);

}  // namespace vexal::detail
