// Records of the sample and scalar types: dictionaries of arrays, bare arrays and per-sample lists.
#include <complex>

#include "nodes/chunks/qvDataChunk.h"
#include "nodes/records/RecordFields.h"
#include "nodes/records/SampleRecords.h"
#include "python/ChunkHeaderToPython.h"
#include "python/ChunkToPython.h"
#include "python/FieldArrays.h"
#include "python/ValueHelpers.h"

namespace vexal::python {

namespace {

/// A dictionary of one array per field; the types that publish "time" add the chunk status last.
template <typename T, typename... F>
py::object arraysRecord(const qvDataChunk<T>& chunk, bool withStatus, const F&... fields) {
  RecordShape shape(chunk.samples.size());
  attachChunkHeader(shape, chunk.header.get());
  auto arrays = fieldArrays(chunk.samples, shape, fields...);
  insertFields(shape.dict, arrays, fields...);
  if (withStatus) shape.dict["time"] = chunkStatusToDict(chunk);
  return std::move(shape.dict);
}

/// A dictionary of one array per field of the record's field table, under the fields' names.
template <typename T>
py::object recordArrays(const qvDataChunk<T>& chunk, bool withStatus) {
  return withFields<T>([&](const auto&... f) { return arraysRecord(chunk, withStatus, field(f.name, f.member)...); });
}

/// The one array of a field alone, shaped as a record would be; "header" is not published.
template <typename T, typename F>
py::object bareArray(const qvDataChunk<T>& chunk, const F& field) {
  RecordShape shape(chunk.samples.size());
  attachChunkHeader(shape, chunk.header.get());
  return std::move(fieldArrays(chunk.samples, shape, field)[0]);
}

/// One dictionary per sample, each starting with its own copy of the header when it is valid.
template <typename T, typename Fill>
py::object perSampleList(const qvDataChunk<T>& chunk, Fill fill) {
  py::list list;
  for (const T& sample : chunk.samples) {
    RecordShape shape(1);
    attachChunkHeader(shape, chunk.header.get());
    fill(shape.dict, sample);
    list.append(std::move(shape.dict));
  }
  return list;
}

bool headerValid(const std::shared_ptr<ChunkHeader>& header) { return header && header->headerValid(); }

}  // namespace

py::object chunkToPython(const qvDataChunk<CoreDemodSample>& chunk, bool, bool) { return recordArrays(chunk, true); }

py::object chunkToPython(const qvDataChunk<CoreAuxInSample>& chunk, bool, bool) { return recordArrays(chunk, true); }

py::object chunkToPython(const qvDataChunk<CoreDioSample>& chunk, bool, bool) { return recordArrays(chunk, true); }

py::object chunkToPython(const qvDataChunk<CoreImpedanceSample>& chunk, bool, bool) {
  using S = CoreImpedanceSample;
  return arraysRecord(
      chunk, true, field("timestamp", &S::timestamp),
      field<std::complex<double>>("z", [](const S& s) { return std::complex<double>(s.realz, s.imagz); }),
      field("frequency", &S::frequency), field("phase", &S::phase), field("flags", &S::flags),
      field("trigger", &S::trigger), field("param0", &S::param0), field("param1", &S::param1),
      field("drive", &S::drive), field("bias", &S::bias));
}

py::object chunkToPython(const qvDataChunk<CoreCounterSample>& chunk, bool, bool) {
  using S = CoreCounterSample;
  // The trigger bits are published bit for bit in a signed element.
  return arraysRecord(chunk, false, field("timestamp", &S::timestamp), field("counter", &S::counter),
                      field<int32_t>("trigger", [](const S& s) { return static_cast<int32_t>(s.trigger); }));
}

py::object chunkToPython(const qvDataChunk<CoreTriggerSample>& chunk, bool, bool) { return recordArrays(chunk, false); }

py::object chunkToPython(const qvDataChunk<CoreComplex>& chunk, bool, bool) {
  using S = CoreComplex;
  return arraysRecord(chunk, false, field("timestamp", &S::timestamp), field("value", &S::value));
}

py::object chunkToPython(const qvDataChunk<CoreDouble>& chunk, bool streaming, bool) {
  using S = CoreDouble;
  if (!streaming) return bareArray(chunk, field("value", &S::value));
  return recordArrays(chunk, false);
}

py::object chunkToPython(const qvDataChunk<CoreInteger>& chunk, bool streaming, bool) {
  using S = CoreInteger;
  if (!streaming) return bareArray(chunk, field("value", &S::value));
  return recordArrays(chunk, false);
}

py::object chunkToPython(const qvDataChunk<uint64_t>& chunk, bool, bool) {
  auto value = field<uint64_t>("value", [](uint64_t v) { return v; });
  if (!headerValid(chunk.header)) return bareArray(chunk, value);
  return arraysRecord(chunk, false, value);
}

py::object chunkToPython(const qvDataChunk<CoreString>& chunk, bool, bool) {
  RecordShape shape(chunk.samples.size());
  attachChunkHeader(shape, chunk.header.get());
  auto timestamps = fieldArrays(chunk.samples, shape, field("timestamp", &CoreString::timestamp));
  // One str per sample at its flat position, as for the numeric fields; cells without a sample
  // hold the empty str of a default sample.
  py::object values = shape.newArray(NPY_OBJECT);
  auto** out = arrayData<PyObject*>(values);
  const std::size_t elements = shape.elementCount();
  for (std::size_t k = 0; k < elements; ++k) {
    py::str text = k < chunk.samples.size() ? decodeUtf8(chunk.samples[k].value) : py::str("");
    Py_XDECREF(out[k]);
    out[k] = text.release().ptr();
  }
  shape.dict["timestamp"] = timestamps[0];
  shape.dict["value"] = values;
  return std::move(shape.dict);
}

py::object chunkToPython(const qvDataChunk<std::string>& chunk, bool, bool) {
  const bool wrap = headerValid(chunk.header);
  py::list list;
  for (const std::string& text : chunk.samples) {
    if (!wrap) {
      list.append(decodeUtf8(text));
      continue;
    }
    RecordShape shape(1);
    attachChunkHeader(shape, chunk.header.get());
    shape.dict["value"] = decodeUtf8(text);
    list.append(std::move(shape.dict));
  }
  return list;
}

py::object chunkToPython(const qvDataChunk<CoreTreeChange>& chunk, bool, bool) {
  return perSampleList(chunk, [](py::dict& d, const CoreTreeChange& s) {
    py::str name = decodeUtf8(s.name);
    d["action"] = py::int_(s.action);
    d["name"] = name;
  });
}

py::object chunkToPython(const qvDataChunk<CoreAsyncReply>& chunk, bool, bool) {
  return perSampleList(chunk, [](py::dict& d, const CoreAsyncReply& s) {
    d["timestamp"] = py::int_(s.timestamp);
    d["sampletimestamp"] = py::int_(s.sampletimestamp);
    d["command"] = py::int_(s.command);
    d["resultcode"] = py::int_(static_cast<int32_t>(s.resultcode));
    d["tag"] = py::int_(s.tag);
  });
}

}  // namespace vexal::python
