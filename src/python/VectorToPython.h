// Vector values into numpy arrays (or str for text vectors) and the record of one vector sample.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vexal {
struct ChunkHeader;
class CoreVectorData;
class FenwyDemodulatorVectorData;
}  // namespace vexal

namespace vexal::python {

namespace py = pybind11;

/// The text of the bytes of an "asciiz" vector: up to a trailing zero, empty when the first byte is one.
std::string_view asciizText(const uint8_t* data, std::size_t size);
/// The Python value of vector bytes of one element type: a one-dimensional array of the matching
/// dtype holding every whole element (a trailing partial element is dropped), or a str for
/// "asciiz" (its stray bytes escaped, as `decodeUtf8` does). Unknown element types raise QVTypeMismatchException.
py::object vectorBytesToPython(const uint8_t* data, std::size_t size, uint32_t elementType);

/// The record of one vector: optional "header", "timestamp", "flags", "vector", and with `debug`
/// the raw extra header ("rawheader", "rawheaderversion").
py::dict vectorSampleToDict(const CoreVectorData& vector, const ChunkHeader* header, bool debug);
/// As `vectorSampleToDict`, with "vector" the dictionary of `demodVectorToXY`.
py::dict demodVectorSampleToDict(const FenwyDemodulatorVectorData& vector, const ChunkHeader* header, bool debug);
/// {"x", "y"}: the two signed 64-bit integers of each 16-byte element, times the vector's scaling.
py::dict demodVectorToXY(const FenwyDemodulatorVectorData& vector);

}  // namespace vexal::python
