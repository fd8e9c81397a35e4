// The Python value of one chunk of node data, one builder per sample type.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "nodes/CoreNodeVisitor.h"

// The sample types are those of the node visitor, which declares them.
namespace vexal {
template <typename T>
class qvDataChunk;
}

namespace vexal::python {

namespace py = pybind11;

// Sample and scalar types: a dictionary of arrays with one element per sample (two-dimensional for
// grid chunks), a bare array, or a list of small records.
py::object chunkToPython(const qvDataChunk<CoreDemodSample>& chunk, bool streaming, bool debug);
py::object chunkToPython(const qvDataChunk<CoreAuxInSample>& chunk, bool streaming, bool debug);
py::object chunkToPython(const qvDataChunk<CoreDioSample>& chunk, bool streaming, bool debug);
py::object chunkToPython(const qvDataChunk<CoreImpedanceSample>& chunk, bool streaming, bool debug);
py::object chunkToPython(const qvDataChunk<CoreCounterSample>& chunk, bool streaming, bool debug);
py::object chunkToPython(const qvDataChunk<CoreTriggerSample>& chunk, bool streaming, bool debug);
py::object chunkToPython(const qvDataChunk<CoreComplex>& chunk, bool streaming, bool debug);
py::object chunkToPython(const qvDataChunk<CoreDouble>& chunk, bool streaming, bool debug);
py::object chunkToPython(const qvDataChunk<CoreInteger>& chunk, bool streaming, bool debug);
py::object chunkToPython(const qvDataChunk<uint64_t>& chunk, bool streaming, bool debug);
py::object chunkToPython(const qvDataChunk<CoreString>& chunk, bool streaming, bool debug);
py::object chunkToPython(const qvDataChunk<std::string>& chunk, bool streaming, bool debug);
py::object chunkToPython(const qvDataChunk<CoreTreeChange>& chunk, bool streaming, bool debug);
py::object chunkToPython(const qvDataChunk<CoreAsyncReply>& chunk, bool streaming, bool debug);

// Wave and vector types: a list with one record per wave or vector.
py::object chunkToPython(const qvDataChunk<CorePwaWave>& chunk, bool streaming, bool debug);
py::object chunkToPython(const qvDataChunk<CoreScopeWave>& chunk, bool streaming, bool debug);
py::object chunkToPython(const qvDataChunk<CoreAdvisorWave>& chunk, bool streaming, bool debug);
py::object chunkToPython(const qvDataChunk<CoreSpectrumWave>& chunk, bool streaming, bool debug);
py::object chunkToPython(const qvDataChunk<CoreSweeperWave>& chunk, bool streaming, bool debug);
py::object chunkToPython(const qvDataChunk<CoreVectorData>& chunk, bool streaming, bool debug);
py::object chunkToPython(const qvDataChunk<FenwyDemodulatorVectorData>& chunk, bool streaming, bool debug);
py::object chunkToPython(const qvDataChunk<FenwyResultLoggerVectorData>& chunk, bool streaming, bool debug);
py::object chunkToPython(const qvDataChunk<FenwyScopeVectorData>& chunk, bool streaming, bool debug);

}  // namespace vexal::python
