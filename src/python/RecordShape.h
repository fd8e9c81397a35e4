// The shape shared by the arrays of one record, and the "header" entry that every record may start with.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>

namespace vexal {
struct ChunkHeader;
}

namespace vexal::python {

namespace py = pybind11;

/// A record dictionary under construction and the dimensions its arrays get: one dimension of the
/// sample count, or the chunk's grid (rows, columns) when the header names one.
struct RecordShape {
  explicit RecordShape(std::size_t count) : dims{static_cast<int64_t>(count), 1}, ndim(1) {}

  /// How many elements an array of this shape holds.
  std::size_t elementCount() const;
  /// A new array of this shape.
  py::object newArray(int typeNumber) const;

  py::dict dict;
  int64_t dims[2];
  int ndim;
};

/// Takes the grid shape from the header when it names one and inserts "header" when the header is
/// valid; a missing header counts as one that is not valid.
void attachChunkHeader(RecordShape& shape, const ChunkHeader* header);
/// A new record of `count` elements in one dimension, after `attachChunkHeader`.
RecordShape makeRecordShape(const ChunkHeader* header, std::size_t count);

}  // namespace vexal::python
