// The file driver under the HDF5 writer's files: POSIX reads and writes that stop writing after a failure.
#pragma once

#include <hdf5.h>

namespace vexal::detail {

/// A file access property list for the writer's files. Its driver reads and writes the file as the
/// library's own POSIX driver does, until the file system refuses a write or a change of the file's size
/// (a full disk, a file-size limit, an I/O error): that failure goes onto the thread's HDF5 error stack
/// with the system's reason, and from then on the file's writes and size changes are dropped and succeed.
/// So every object of a failed file can still be closed, and the library keeps no half-closed file that
/// its own clean-up at the end of the process would stumble over. The caller closes the list.
hid_t writerFileAccess();

}  // namespace vexal::detail
