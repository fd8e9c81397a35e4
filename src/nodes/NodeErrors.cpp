/*
 * Raises the failures of node data access out of line, so callers need no exception headers.
 */
#include "nodes/NodeErrors.h"

#include <string>

#include "foundation/Exceptions.h"

namespace vexal {

void throwLastDataChunkNotFound() { VEXAL_THROW(QVAPIException("Accessing last data chunk on empty data.")); }

void throwExceptionIllegalIndex(uint64_t index) {
  VEXAL_THROW(QVAPIException("Illegal signal index " + std::to_string(index) + "."));
}

}  // namespace vexal
