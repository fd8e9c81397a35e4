// Arrays of megabytes for fresh data: their memory, mapped in huge pages, and the copy that fills them.
#pragma once

#include <Python.h>

#include <cstddef>

namespace vexal::python {

/// From this many bytes on, an array's data is mapped on its own in huge pages and filled past the caches.
///
/// A poll of millions of samples fills tens of arrays of megabytes that nothing has touched yet: with
/// 4 KiB pages every page costs a fault and a cleared page before its first write, and values stored
/// through the caches are first read from memory. Whole huge pages need a five-hundredth of the faults,
/// and stores that go straight to memory read nothing.
constexpr std::size_t kBigArrayBytes = std::size_t{2} << 20;

/// NumPy's memory handler (a capsule, borrowed) for the data of big arrays: each allocation is mapped on
/// its own in huge pages and given back to the system when NumPy frees it.
PyObject* bigArrayMemory();

/// Copies `bytes` from `from` to `to`, storing past the caches where `to` is 16-byte aligned;
/// `finishCopies` must follow before anyone else reads the data.
void copyPastCaches(void* to, const void* from, std::size_t bytes);
/// Orders the stores of `copyPastCaches` before every later one.
void finishCopies();

}  // namespace vexal::python
