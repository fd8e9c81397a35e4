// The shared failures of node data access: no chunk, and a signal index a record does not have.
#pragma once

#include <cstdint>

namespace vexal {

/// Raises QVAPIException "Accessing last data chunk on empty data.".
[[noreturn]] void throwLastDataChunkNotFound();

/// Raises QVAPIException "Illegal signal index <index>.".
[[noreturn]] void throwExceptionIllegalIndex(uint64_t index);

}  // namespace vexal
