/*
 * Implements an HDF5 file driver on POSIX calls and offers it through a file access property list.
 * Opening a file returns a pointer to the first member of the driver's own record; the library
 * passes it back with later calls, which cast it to the record again. The record carries the
 * descriptor, two end addresses and a failure flag. The first refused write or size change sets
 * the flag and is reported; after that, writes and truncations do nothing and succeed, while reads
 * go on as before.
 */
#include "fileformats/hdf5/H5FileDriver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace vexal::detail {

namespace {

struct DriverFile {
  H5FD_t pub;  // first: the library sees the file as this
  int fd = -1;
  // `eoa` is how far the library has allocated addresses, `eof` how far the file is known to
  // reach; they may differ until truncateFile makes them equal.
  haddr_t eoa = 0;
  haddr_t eof = 0;
  dev_t device = 0;
  ino_t inode = 0;
  // The file system refused a write: the rest is dropped.
  bool failed = false;
};

DriverFile* own(H5FD_t* file) { return reinterpret_cast<DriverFile*>(file); }
const DriverFile* own(const H5FD_t* file) { return reinterpret_cast<const DriverFile*>(file); }

// Puts the failed system call on the thread's error stack as the library's drivers word it, so that the
// writer finds the system's reason ("error message = '...'").
herr_t systemFailure(const char* function, hid_t minor, const char* what, int error) {
  // `error` comes in as a value because library calls made on the way could change errno.
  H5Epush2(H5E_DEFAULT, __FILE__, function, __LINE__, H5E_ERR_CLS, H5E_IO, minor,
           "%s, errno = %d, error message = '%s'", what, error, std::strerror(error));
  return -1;
}

H5FD_t* openFile(const char* name, unsigned flags, hid_t, haddr_t) {
  // Read-only is the absence of the read-write flag. H5F_ACC_RDWR with H5F_ACC_CREAT and
  // H5F_ACC_TRUNC gives O_RDWR | O_CREAT | O_TRUNC.
  int mode = (flags & H5F_ACC_RDWR) != 0 ? O_RDWR : O_RDONLY;
  if ((flags & H5F_ACC_TRUNC) != 0) mode |= O_TRUNC;
  if ((flags & H5F_ACC_CREAT) != 0) mode |= O_CREAT;
  if ((flags & H5F_ACC_EXCL) != 0) mode |= O_EXCL;
  const int fd = ::open(name, mode | O_CLOEXEC, 0666);
  if (fd < 0) {
    systemFailure("openFile", H5E_CANTOPENFILE, "unable to open file", errno);
    return nullptr;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    // The reason is recorded before the descriptor is closed, since close may overwrite errno.
    systemFailure("openFile", H5E_BADFILE, "unable to fstat file", errno);
    ::close(fd);
    return nullptr;
  }
  auto* file = new (std::nothrow) DriverFile{};
  if (file == nullptr) {
    ::close(fd);
    return nullptr;
  }
  file->fd = fd;
  file->eof = static_cast<haddr_t>(status.st_size);
  file->device = status.st_dev;
  file->inode = status.st_ino;
  return &file->pub;
}

herr_t closeFile(H5FD_t* file) {
  DriverFile* f = own(file);
  const int result = ::close(f->fd);
  // Both errno and the flag are copied before the record is deleted: delete may change the one and
  // ends the life of the other.
  const int error = errno;
  const bool failed = f->failed;
  delete f;
  // A failed file's close has nothing left to write, and the failure was told when it happened.
  if (result != 0 && !failed) return systemFailure("closeFile", H5E_CANTCLOSEFILE, "unable to close file", error);
  return 0;
}

int compareFiles(const H5FD_t* a, const H5FD_t* b) {
  const DriverFile* f = own(a);
  const DriverFile* g = own(b);
  // Device and inode together identify a file, so two paths or hard links to the same file compare
  // as equal, which names could not show.
  if (f->device != g->device) return f->device < g->device ? -1 : 1;
  if (f->inode != g->inode) return f->inode < g->inode ? -1 : 1;
  return 0;
}

herr_t queryFeatures(const H5FD_t*, unsigned long* flags) {
  if (flags != nullptr) {
    *flags = H5FD_FEAT_AGGREGATE_METADATA | H5FD_FEAT_ACCUMULATE_METADATA | H5FD_FEAT_DATA_SIEVE |
             H5FD_FEAT_AGGREGATE_SMALLDATA | H5FD_FEAT_POSIX_COMPAT_HANDLE | H5FD_FEAT_DEFAULT_VFD_COMPATIBLE;
  }
  return 0;
}

haddr_t endOfAllocation(const H5FD_t* file, H5FD_mem_t) { return own(file)->eoa; }

herr_t setEndOfAllocation(H5FD_t* file, H5FD_mem_t, haddr_t address) {
  own(file)->eoa = address;
  return 0;
}

haddr_t endOfFile(const H5FD_t* file, H5FD_mem_t) { return own(file)->eof; }

// The handle points into the record, so it is valid only until closeFile deletes that record.
herr_t fileHandle(H5FD_t* file, hid_t, void** handle) {
  *handle = &own(file)->fd;
  return 0;
}

herr_t readFile(H5FD_t* file, H5FD_mem_t, hid_t, haddr_t address, size_t size, void* buffer) {
  DriverFile* f = own(file);
  auto* out = static_cast<unsigned char*>(buffer);
  // pread may deliver less than asked: if 10 bytes at address 100 bring 6, the next round asks for
  // 4 at 106. An interrupted call is repeated unchanged.
  while (size > 0) {
    const ssize_t n = ::pread(f->fd, out, size, static_cast<off_t>(address));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemFailure("readFile", H5E_READERROR, "file read failed", errno);
    if (n == 0) {
      // Past the end of the file: zeros, as the library expects.
      std::memset(out, 0, size);
      break;
    }
    out += n;
    address += static_cast<haddr_t>(n);
    size -= static_cast<size_t>(n);
  }
  return 0;
}

herr_t writeFile(H5FD_t* file, H5FD_mem_t, hid_t, haddr_t address, size_t size, const void* buffer) {
  DriverFile* f = own(file);
  if (f->failed) return 0;
  const auto* in = static_cast<const unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::pwrite(f->fd, in, size, static_cast<off_t>(address));
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 with bytes left would repeat forever, so it counts as a failure too; it sets
    // no errno, hence EIO.
    if (n <= 0) {
      f->failed = true;
      return systemFailure("writeFile", H5E_WRITEERROR, "file write failed", n < 0 ? errno : EIO);
    }
    in += n;
    address += static_cast<haddr_t>(n);
    size -= static_cast<size_t>(n);
    // The end only grows here. With `eof` at 100, 20 bytes written at 90 move it to 110, while 20
    // bytes at 10 leave it alone.
    if (address > f->eof) f->eof = address;
  }
  return 0;
}

herr_t truncateFile(H5FD_t* file, hid_t, hbool_t) {
  DriverFile* f = own(file);
  // ftruncate works both ways: `eoa` 4096 with `eof` 4000 adds 96 zero bytes, the reverse cuts 96
  // off.
  if (f->failed || f->eoa == f->eof) return 0;
  if (::ftruncate(f->fd, static_cast<off_t>(f->eoa)) != 0) {
    f->failed = true;
    return systemFailure("truncateFile", H5E_SEEKERROR, "unable to extend file properly", errno);
  }
  f->eof = f->eoa;
  return 0;
}

// The library skips a null flush or lock. No flush is needed because writeFile keeps no buffer of
// its own. The address limit is the largest value a signed 64-bit file offset can hold.
const H5FD_class_t kDriverClass = {
    .name = "vexal_writer",
    .maxaddr = static_cast<haddr_t>(INT64_MAX),
    .fc_degree = H5F_CLOSE_WEAK,
    .terminate = nullptr,
    .sb_size = nullptr,
    .sb_encode = nullptr,
    .sb_decode = nullptr,
    .fapl_size = 0,
    .fapl_get = nullptr,
    .fapl_copy = nullptr,
    .fapl_free = nullptr,
    .dxpl_size = 0,
    .dxpl_copy = nullptr,
    .dxpl_free = nullptr,
    .open = openFile,
    .close = closeFile,
    .cmp = compareFiles,
    .query = queryFeatures,
    .get_type_map = nullptr,
    .alloc = nullptr,
    .free = nullptr,
    .get_eoa = endOfAllocation,
    .set_eoa = setEndOfAllocation,
    .get_eof = endOfFile,
    .get_handle = fileHandle,
    .read = readFile,
    .write = writeFile,
    .flush = nullptr,
    .truncate = truncateFile,
    .lock = nullptr,
    .unlock = nullptr,
    .fl_map = H5FD_FLMAP_DICHOTOMY,
};

}  // namespace

hid_t writerFileAccess() {
  // Registered once; the library releases it when it ends.
  static const hid_t driver = H5FDregister(&kDriverClass);
  const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
  if (access < 0) return access;
  // A failed registration stays in the static variable, so later calls end here as well; callers
  // must check for an invalid identifier.
  if (driver < 0 || H5Pset_driver(access, driver, nullptr) < 0) {
    H5Pclose(access);
    return H5I_INVALID_HID;
  }
  return access;
}

}  // namespace vexal::detail
