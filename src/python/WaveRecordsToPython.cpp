// Records of the wave and vector types: one record per wave or vector of a chunk.
#include <cstring>

#include "nodes/chunks/qvDataChunk.h"
#include "nodes/records/CoreScopeWave.h"
#include "nodes/records/CoreVectorData.h"
#include "nodes/records/CoreWaves.h"
#include "nodes/records/FenwyVectorData.h"
#include "nodes/records/SampleRecords.h"
#include "python/ChunkToPython.h"
#include "python/NumpyApi.h"
#include "python/RecordShape.h"
#include "python/ScopeToPython.h"
#include "python/ValueHelpers.h"
#include "python/VectorToPython.h"

namespace vexal::python {

namespace {

/// The list of the records that `record` makes of each wave or vector of the chunk, in order.
template <typename T, typename Record>
py::object recordList(const qvDataChunk<T>& chunk, Record record) {
  py::list list;
  // All records of a chunk get the same header pointer. It may be null, in which case the records
  // carry no "header"; an empty chunk gives an empty list.
  for (const T& item : chunk.samples) list.append(record(item, chunk.header.get()));
  return list;
}

/// Named columns after the scalar fields, in the map's (byte-wise) name order; a name that is already
/// a key keeps its place and takes the column.
void insertColumns(py::dict& d, const DoubleColumns& columns) {
  // Names pass through `decodeUtf8`, so a column whose name holds stray bytes still appears, under
  // its escaped name, instead of failing the whole record.
  for (const auto& [name, values] : columns) d[decodeUtf8(name)] = doublesToArray(values);
}

void insertColumns(py::dict& d, const IntegerColumns& columns) {
  for (const auto& [name, values] : columns) {
    py::object array = newArray<uint64_t>(static_cast<npy_intp>(values.size()));
    // The column is copied, so the array stays valid after the wave is gone. The copy is skipped
    // for an empty column, whose `data()` may be null.
    if (!values.empty()) std::memcpy(arrayData<uint64_t>(array), values.data(), values.size() * sizeof(uint64_t));
    d[decodeUtf8(name)] = array;
  }
}

/// The start every wave record shares: optional "header", then time stamp, point count, flags and result type.
RecordShape waveRecord(const ChunkHeader* header, uint64_t timestamp, uint64_t samplecount, uint8_t flags,
                       uint8_t sampleformat) {
  // The shape is made for a single record, and the optional "header" is placed in it before the
  // fields below, which fixes the key order seen by Python.
  RecordShape shape = makeRecordShape(header, 1);
  py::dict& d = shape.dict;
  d["timestamp"] = py::int_(timestamp);
  d["samplecount"] = py::int_(samplecount);
  d["flags"] = py::int_(flags);
  d["sampleformat"] = py::int_(sampleformat);
  // The caller goes on filling `shape.dict`. A `py::dict` is a counted reference, so returning it
  // later hands out the same dictionary and not a copy of its contents.
  return shape;
}

py::dict advisorWaveToDict(const CoreAdvisorWave& wave, const ChunkHeader* header) {
  RecordShape shape = waveRecord(header, wave.timestamp, wave.samplecount, wave.flags, wave.sampleformat);
  // The columns go in last, so a signal named like one of the scalar keys, for example "flags",
  // would replace that scalar's value.
  insertColumns(shape.dict, wave.signalMap());
  return shape.dict;
}

py::dict spectrumWaveToDict(const CoreSpectrumWave& wave, const ChunkHeader* header) {
  RecordShape shape = waveRecord(header, wave.timestamp, wave.samplecount, wave.flags, wave.sampleformat);
  py::dict& d = shape.dict;
  d["spectrummode"] = py::int_(wave.spectrummode);
  d["window"] = py::int_(wave.window);
  d["bandwidth"] = py::float_(wave.bandwidth);
  d["rate"] = py::float_(wave.rate);
  d["center"] = py::float_(wave.center);
  d["resolution"] = py::float_(wave.resolution);
  d["aliasingreject"] = py::float_(wave.aliasingreject);
  d["nenbw"] = py::float_(wave.nenbw);
  d["overlap"] = py::float_(wave.overlap);
  // Added after the scalars for the same reason as in the other wave records: the scalar keys keep
  // their places at the front, and the spectrum's columns follow in name order.
  insertColumns(d, wave.doubleColumnMap());
  return d;
}

py::dict sweeperWaveToDict(const CoreSweeperWave& wave, const ChunkHeader* header) {
  // The scalar fields of a sweeper wave sit in its header structure, apart from the time stamp,
  // which has an accessor of its own.
  const CoreSweeperWave::Header& h = wave.header();
  RecordShape shape = waveRecord(header, wave.timestamp(), h.samplecount, h.flags, h.sampleformat);
  py::dict& d = shape.dict;
  d["sweepmode"] = py::int_(h.sweepmode);
  d["bandwidthmode"] = py::int_(h.bandwidthmode);
  insertColumns(d, wave.doubleColumnMap());
  // Integer columns follow the floating-point ones and stay uint64, so large counts are not
  // rounded to doubles. If both maps held the same name, the integer column would win.
  insertColumns(d, wave.integerColumnMap());
  return d;
}

py::dict demodulatorProperties(const FenwyDemodulatorVectorData& v) {
  py::dict p;
  // Here the extra header's own time stamp is meant, since the derived class's field hides the
  // base's. The record's top-level "timestamp" is the base's, and keeping this one in a nested
  // dictionary stops the two from overwriting each other.
  p["timestamp"] = py::int_(v.timestamp);
  p["timestampdiff"] = py::int_(v.timestampdiff);
  p["abortconfig"] = py::bool_(v.abortconfig);
  p["triggersource"] = py::int_(v.triggersource);
  p["triggerlength"] = py::int_(v.triggerlength);
  p["triggerindex"] = py::int_(v.triggerindex);
  p["triggertag"] = py::int_(v.triggertag);
  p["awgtag"] = py::int_(v.awgtag);
  p["scaling"] = py::float_(v.scaling);
  p["centerfreq"] = py::float_(v.centerfreq);
  p["oscillatorsource"] = py::int_(v.oscillatorsource);
  p["signalsource"] = py::int_(v.signalsource);
  return p;
}

py::dict resultLoggerProperties(const FenwyResultLoggerVectorData& v) {
  py::dict p;
  // The factor is reported alongside the data: the "vector" array of these records holds the
  // elements as they came, not multiplied by it.
  p["scaling"] = py::float_(v.scaling);
  p["centerfreq"] = py::float_(v.centerfreq);
  return p;
}

py::dict scopeProperties(const FenwyScopeVectorData& v) {
  py::dict p;
  p["sampletimestamp"] = py::int_(v.sampletimestamp);
  // Passed on as the integer of the extra header; the scope module divides the same field by 4e9
  // to get seconds.
  p["dt"] = py::int_(v.dt);
  // As with the result logger, the array in "vector" is left unscaled, so a user needs this factor
  // to convert it.
  p["scaling"] = py::float_(v.scaling);
  p["centerfreq"] = py::float_(v.centerfreq);
  p["triggertimestamp"] = py::int_(v.triggertimestamp);
  p["inputselect"] = py::int_(v.inputselect);
  p["averagecount"] = py::int_(v.averagecount);
  p["segments"] = py::int_(v.segments);
  p["totalsegments"] = py::int_(v.totalsegments);
  p["firstsegmentindex"] = py::int_(v.firstsegmentindex);
  p["missedtriggers"] = py::int_(v.missedtriggers);
  return p;
}

/// The vector record of a family whose extra header is decoded, with "properties" as its last key.
template <typename T, typename Base, typename Properties>
py::object propertyVectorList(const qvDataChunk<T>& chunk, bool debug, Base base, Properties properties) {
  // Capturing by reference is fine because `recordList` calls the lambda only while it runs and
  // keeps nothing of it. `base` builds the common record, and "properties" is set afterwards so
  // that it ends up last.
  return recordList(chunk, [&](const T& v, const ChunkHeader* header) {
    py::dict d = base(v, header, debug);
    d["properties"] = properties(v);
    return d;
  });
}

}  // namespace

py::object chunkToPython(const qvDataChunk<CorePwaWave>& chunk, bool, bool) { return recordList(chunk, pwaWaveToDict); }

// The one overload here that uses `streaming`, which it hands to the scope record builder; the
// others leave that parameter unnamed.
py::object chunkToPython(const qvDataChunk<CoreScopeWave>& chunk, bool streaming, bool) {
  return recordList(chunk,
                    [streaming](const CoreScopeWave& w, const ChunkHeader* h) { return PyData(w, streaming, h); });
}

py::object chunkToPython(const qvDataChunk<CoreAdvisorWave>& chunk, bool, bool) {
  return recordList(chunk, advisorWaveToDict);
}

py::object chunkToPython(const qvDataChunk<CoreSpectrumWave>& chunk, bool, bool) {
  return recordList(chunk, spectrumWaveToDict);
}

py::object chunkToPython(const qvDataChunk<CoreSweeperWave>& chunk, bool, bool) {
  return recordList(chunk, sweeperWaveToDict);
}

// Plain vectors have no decoded extra header, so their records lack "properties"; with `debug` the
// raw header is still added.
py::object chunkToPython(const qvDataChunk<CoreVectorData>& chunk, bool, bool debug) {
  return recordList(chunk,
                    [debug](const CoreVectorData& v, const ChunkHeader* h) { return vectorSampleToDict(v, h, debug); });
}

py::object chunkToPython(const qvDataChunk<FenwyDemodulatorVectorData>& chunk, bool, bool debug) {
  // The demodulator family differs from the two below in its base builder: "vector" becomes a
  // dictionary of scaled x and y arrays instead of one array of raw elements.
  return propertyVectorList(chunk, debug, demodVectorSampleToDict, demodulatorProperties);
}

py::object chunkToPython(const qvDataChunk<FenwyResultLoggerVectorData>& chunk, bool, bool debug) {
  return propertyVectorList(chunk, debug, vectorSampleToDict, resultLoggerProperties);
}

py::object chunkToPython(const qvDataChunk<FenwyScopeVectorData>& chunk, bool, bool debug) {
  return propertyVectorList(chunk, debug, vectorSampleToDict, scopeProperties);
}

}  // namespace vexal::python
