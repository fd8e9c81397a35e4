// The chunk header and chunk status dictionaries that records of node data carry.
#pragma once

#include <pybind11/pybind11.h>

namespace vexal {
struct ChunkHeader;
class ContinuousTime;
}  // namespace vexal

namespace vexal::python {

namespace py = pybind11;

/// The 25 entries of a chunk header: one-element arrays of each field, and "name" as str.
py::dict chunkHeaderToDict(const ChunkHeader& header);
/// The six status entries of a chunk; logs the data-loss and time-stamp warnings the flags call for.
py::dict chunkStatusToDict(const ContinuousTime& status);

}  // namespace vexal::python
