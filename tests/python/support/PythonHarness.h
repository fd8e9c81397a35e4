// Test helper: an interpreter embedded once per test program, with the qvPython module imported,
// and readers of the records that the binding makes.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nodes/chunks/ChunkHeader.h"
#include "nodes/qvData.h"

namespace vexal::testing {

namespace py = pybind11;

/// Starts the interpreter (first call only) and imports the module the library defines, so NumPy's
/// interface and the exception translation are loaded as in a real import.
void ensureInterpreter();

/// Keys of a dict in insertion order.
std::vector<std::string> keysOf(py::handle dict);
/// The dtype name of an array ("float64"), or the Python type name of anything else ("int", "dict").
std::string typeOf(py::handle value);
std::vector<int64_t> shapeOf(py::handle array);
/// Every element of an array in C order, as T.
template <typename T>
std::vector<T> valuesOf(py::handle array) {
  return array.attr("ravel")().attr("tolist")().cast<std::vector<T>>();
}
/// repr() of a Python object, for comparisons of whole small values.
std::string reprOf(py::handle value);

/// One key of a record and the type of its value (a dtype name or a Python type name).
struct KeyType {
  std::string key;
  std::string type;
  bool operator==(const KeyType&) const = default;
};
/// The keys of a record in order, each with the type of its value.
std::vector<KeyType> layoutOf(py::handle record);

/// A header with the validity flag set (when `valid`) and the given grid.
std::shared_ptr<ChunkHeader> gridHeader(uint32_t rows, uint32_t cols, bool valid = true);

/// A node holding one chunk per sample list, each chunk with `header` (shared) when given.
template <typename T>
std::shared_ptr<qvData<T>> nodeWithChunks(const std::vector<std::vector<T>>& chunks, bool streaming = true,
                                          const std::shared_ptr<ChunkHeader>& header = nullptr,
                                          const std::string& path = "/dev1/node") {
  auto node = std::make_shared<qvData<T>>(streaming);
  for (const auto& samples : chunks) {
    auto chunk = std::make_shared<qvDataChunk<T>>();
    chunk->samples.assign(samples.begin(), samples.end());
    if (header) chunk->header = header;
    node->chunks().push_back(chunk);
  }
  node->setPath(path);
  return node;
}

/// A chunk holding the samples, with `header` when given (else a default, not valid one).
template <typename T>
qvDataChunk<T> chunkOf(std::vector<T> samples, const std::shared_ptr<ChunkHeader>& header = nullptr) {
  qvDataChunk<T> chunk;
  chunk.samples.assign(samples.begin(), samples.end());
  if (header) chunk.header = header;
  return chunk;
}

/// The Python exception type name and message of a pending error that a C++ call threw.
std::string pythonErrorOf(const py::error_already_set& e);

}  // namespace vexal::testing
