#include "fileformats/hdf5/HDF5File.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "fileformats/hdf5/H5FileDriver.h"
#include "fileformats/hdf5/HDF5Errors.h"
#include "foundation/utilities/StagedFile.h"

namespace vexal {

using detail::H5Handle;
using detail::throwH5;

namespace {

// One save pass writes one file on its thread at a time; several savers write on threads of their own.
thread_local HDF5File* writing = nullptr;

// The bytes of a new, empty HDF5 file, made once in memory by the library itself.
const std::vector<unsigned char>& emptyFileImage() {
  static const std::vector<unsigned char> image = [] {
    detail::H5ErrorPrintingOff quiet;
    const H5Handle access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    if (!access.valid() || H5Pset_fapl_core(access.get(), 4096, 0) < 0) {
      throwH5<HDF5FileException>("Unable to make an empty file");
    }
    const H5Handle file(H5Fcreate("empty", H5F_ACC_TRUNC, H5P_DEFAULT, access.get()), H5Fclose);
    if (!file.valid() || H5Fflush(file.get(), H5F_SCOPE_GLOBAL) < 0) {
      throwH5<HDF5FileException>("Unable to make an empty file");
    }
    const ssize_t size = H5Fget_file_image(file.get(), nullptr, 0);
    std::vector<unsigned char> bytes(size > 0 ? static_cast<std::size_t>(size) : 0);
    if (size <= 0 || H5Fget_file_image(file.get(), bytes.data(), bytes.size()) != size) {
      throwH5<HDF5FileException>("Unable to make an empty file");
    }
    return bytes;
  }();
  return image;
}

// Writes an empty HDF5 file through `fd`, which it closes. The library does not release everything of a
// file whose creation failed to write (a full disk): what it leaves makes the process loop at exit. So the
// first bytes are written here, where a failure is only an error, named after `path`.
void writeEmptyFile(int fd, const std::string& path) {
  const std::vector<unsigned char>& image = emptyFileImage();
  std::size_t written = 0;
  int error = 0;
  while (written < image.size() && error == 0) {
    const ssize_t n = ::write(fd, image.data() + written, image.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      error = errno;
    }
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) throw HDF5FileException("Unable to create file " + path + " (" + std::strerror(error) + ")");
}

// Creates the file at `path`, never over an existing one, holding an empty HDF5 file.
void createEmptyFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw HDF5FileException("Unable to create file " + path + " (" + std::strerror(errno) + ")");
  try {
    writeEmptyFile(fd, path);
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
}

// Opens the file read-write through the writer's file driver.
H5Handle openForWriting(const std::string& path) {
  const H5Handle access(detail::writerFileAccess(), H5Pclose);
  if (!access.valid()) return H5Handle();
  return H5Handle(H5Fopen(path.c_str(), H5F_ACC_RDWR, access.get()), H5Fclose);
}

}  // namespace

std::unique_ptr<HDF5File> HDF5File::openOrCreate(const std::string& path) {
  detail::H5ErrorPrintingOff quiet;
  H5Handle file = openForWriting(path);
  if (!file.valid()) {
    // Not there, or not an HDF5 file: the create below decides, and it never truncates.
    H5Eclear2(H5E_DEFAULT);
    createEmptyFile(path);
    file = openForWriting(path);
    if (!file.valid()) throwH5<HDF5FileException>("Unable to create file " + path);
  }
  return std::unique_ptr<HDF5File>(new HDF5File(std::move(file), path));
}

std::unique_ptr<HDF5File> HDF5File::openStaged(StagedFile& staged) {
  detail::H5ErrorPrintingOff quiet;
  if (staged.holdsDescriptor()) writeEmptyFile(staged.takeDescriptor(), staged.path());
  H5Handle file = openForWriting(staged.temporaryPath());
  if (!file.valid()) throwH5<HDF5FileException>("Unable to create file " + staged.path());
  return std::unique_ptr<HDF5File>(new HDF5File(std::move(file), staged.path()));
}

HDF5File::HDF5File(H5Handle handle, std::string name)
    : handle_(std::move(handle)),
      name_(std::move(name)),
      previous_(writing) {
  writing = this;
}

HDF5File::~HDF5File() { closeQuietly(); }

HDF5File* HDF5File::writingOnThisThread() { return writing; }

void HDF5File::flush() {
  detail::H5ErrorPrintingOff quiet;
  if (H5Fflush(handle_.get(), H5F_SCOPE_GLOBAL) < 0) throwH5<HDF5FileException>("Unable to flush file " + name_);
}

void HDF5File::discardWrites(const std::string& text, const std::string& systemReason) {
  // The file driver drops the file's writes from the refused one on.
  if (failure_.empty())
    failure_ = "Unable to write file " + name_ + ": " + (systemReason.empty() ? text : systemReason);
}

void HDF5File::closeQuietly() {
  if (!handle_.valid()) return;
  detail::H5ErrorPrintingOff quiet;
  // Whatever keeps the file from being written now would also make the close fail.
  if (H5Fflush(handle_.get(), H5F_SCOPE_LOCAL) < 0) {
    detail::H5StackFacts facts;
    const std::string text = detail::errorStackText("Unable to flush file " + name_, &facts);
    discardWrites(text, facts.systemReason);
  }
  handle_.reset();
  if (writing == this) writing = previous_;
}

void HDF5File::close() {
  closeQuietly();
  if (!failure_.empty()) throw HDF5FileException(failure_);
}

namespace detail {

void discardWritesAfterFailure(const std::string& text, const H5StackFacts& facts) {
  if (HDF5File* file = HDF5File::writingOnThisThread()) file->discardWrites(text, facts.systemReason);
}

}  // namespace detail

}  // namespace vexal
