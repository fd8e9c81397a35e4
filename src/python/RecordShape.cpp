// The shape shared by the arrays of one record, and its "header" entry.
#include "python/RecordShape.h"

#include "nodes/chunks/ChunkHeader.h"
#include "python/ChunkHeaderToPython.h"
#include "python/NumpyApi.h"

namespace vexal::python {

std::size_t RecordShape::elementCount() const {
  // Grid dimensions are 32-bit, so their product always fits 64 bits.
  return ndim == 1 ? static_cast<std::size_t>(dims[0])
                   : static_cast<std::size_t>(static_cast<uint64_t>(dims[0]) * static_cast<uint64_t>(dims[1]));
}

py::object RecordShape::newArray(int typeNumber) const {
  const npy_intp npyDims[2] = {static_cast<npy_intp>(dims[0]), static_cast<npy_intp>(dims[1])};
  return python::newArray(ndim, npyDims, typeNumber);
}

void attachChunkHeader(RecordShape& shape, const ChunkHeader* header) {
  if (header == nullptr) return;
  if (header->grid_rows != 0 || header->grid_columns != 0) {
    shape.dims[0] = header->grid_rows;
    shape.dims[1] = header->grid_columns;
    shape.ndim = 2;
  }
  if (header->headerValid()) shape.dict["header"] = chunkHeaderToDict(*header);
}

RecordShape makeRecordShape(const ChunkHeader* header, std::size_t count) {
  RecordShape shape(count);
  attachChunkHeader(shape, header);
  return shape;
}

}  // namespace vexal::python
