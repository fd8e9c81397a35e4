// Records of scope shots and of pulse-width analyser waves.
#include "python/ScopeToPython.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "nodes/records/CoreScopeWave.h"
#include "nodes/records/SampleRecords.h"
#include "python/NumpyApi.h"
#include "python/RecordShape.h"

namespace vexal::python {

namespace {

// The array has four elements however many channels are enabled, and each value becomes an Out by
// a plain cast.
template <typename Out, typename In>
py::object channelArray(const std::array<In, 4>& values) {
  py::object array = newArray<Out>(4);
  Out* out = arrayData<Out>(array);
  for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<Out>(values[i]);
  return array;
}

// Copies `count` samples from `from`, of which only `available` exist; the rest of the destination
// reads as 0, so a short store is never read past its end.
template <typename T>
void copyClamped(T* to, const T* from, std::size_t count, std::size_t available) {
  // With count 10 and available 6, six elements are copied and the last four become 0; with count
  // 4 and available 6, only four are read.
  const std::size_t copied = std::min(count, available);
  // An empty store may hand out a null pointer, which memcpy must not get even for zero bytes.
  if (copied != 0) std::memcpy(to, from, copied * sizeof(T));
  std::fill(to + copied, to + count, T{});
}

// Builds n rows of c channels when interleaved, otherwise c rows of n samples. Both layouts are
// filled through copyClamped, so a store shorter than n times c still leaves no element unwritten.
template <typename T, typename Store>
py::object scopeSamples(const Store& store, uint64_t n, uint32_t c, bool interleaved) {
  const npy_intp dims[2] = {static_cast<npy_intp>(interleaved ? n : c), static_cast<npy_intp>(interleaved ? c : n)};
  py::object array = newArray(2, dims, numpyType<T>());
  T* out = arrayData<T>(array);
  if (interleaved) {
    // Interleaved samples already lie in the array's row order, so a single copy covers all
    // channels.
    copyClamped(out, store.data(), static_cast<std::size_t>(n) * c, store.size());
  } else if (c != 0) {
    // The store is split into equal blocks, one per channel, whose length may differ from n. With
    // 8000 stored samples and 2 channels a block is 4000: n = 3000 takes the first 3000 of each, n
    // = 5000 leaves 1000 zeros at the end of each row. The check on c also keeps a zero out of
    // this division.
    const std::size_t block = store.size() / c;
    for (uint32_t i = 0; i < c; ++i) copyClamped(out + i * n, store.data() + i * block, n, block);
  }
  return array;
}

// Formats 4 apart share a store and an element type; the layout is decided separately by
// isSampleFormatBit2Set. Any other format is logged and raised, so no record comes back.
py::object fullWave(const CoreScopeWave& wave, uint64_t n) {
  const uint32_t c = wave.enabledchannels;
  const bool interleaved = wave.isSampleFormatBit2Set();
  switch (wave.sampleformat) {
  case 0:
  case 4: return scopeSamples<int16_t>(wave.int16Samples, n, c, interleaved);
  case 1:
  case 5: return scopeSamples<int32_t>(wave.int32Samples, n, c, interleaved);
  case 2:
  case 6: return scopeSamples<float>(wave.floatSamples, n, c, interleaved);
  default:
    VEXAL_LOG(error) << "Unknown scope sample format in PyData.";
    VEXAL_THROW(QVException("Unknown scope sample format in PyData."));
  }
}

py::dict fullRecord(const CoreScopeWave& wave, const ChunkHeader* header) {
  // This count sets the sample axis of "wave", whatever the store really holds; samples missing
  // from the store read as 0.
  const uint64_t n = wave.isFlagBit3Set() ? wave.totalsamples : wave.samplecount;
  // Only the dictionary of the shape is used here: a grid named by the header does not change the
  // dimensions of "wave".
  RecordShape shape = makeRecordShape(header, n);
  py::dict& d = shape.dict;
  d["wave"] = fullWave(wave, n);
  d["timestamp"] = py::int_(wave.timestamp);
  d["triggertimestamp"] = py::int_(wave.triggertimestamp);
  d["dt"] = py::float_(wave.dt);
  d["channelenable"] = channelArray<int8_t>(wave.channelenable);
  d["channelinput"] = channelArray<int8_t>(wave.channelinput);
  d["triggerenable"] = py::int_(wave.triggerenable);
  d["triggerinput"] = py::int_(wave.triggerinput);
  d["channelbwlimit"] = channelArray<int8_t>(wave.channelbwlimit);
  d["channelmath"] = channelArray<int8_t>(wave.channelmath);
  d["channelscaling"] = channelArray<float>(wave.channelscaling);
  d["channeloffset"] = channelArray<double>(wave.channeloffset);
  d["sequencenumber"] = py::int_(wave.sequencenumber);
  d["segmentnumber"] = py::int_(wave.segmentnumber);
  d["blocknumber"] = py::int_(wave.blocknumber);
  d["totalsamples"] = py::int_(wave.totalsamples);
  d["datatransfermode"] = py::int_(wave.datatransfermode);
  d["blockmarker"] = py::int_(wave.blockmarker);
  d["flags"] = py::int_(wave.flags);
  d["sampleformat"] = py::int_(wave.sampleformat);
  return d;
}

py::dict plainRecord(const CoreScopeWave& wave, const ChunkHeader* header) {
  RecordShape shape = makeRecordShape(header, 1);
  py::dict& d = shape.dict;
  const auto& store = wave.int16Samples;
  // The whole 16-bit store is published in one dimension, without regard to samplecount,
  // sampleformat or the number of channels.
  py::object samples = newArray<int16_t>(static_cast<npy_intp>(store.size()));
  if (!store.empty()) std::memcpy(arrayData<int16_t>(samples), store.data(), store.size() * sizeof(int16_t));
  d["wave"] = samples;
  d["bwlimit"] = py::int_(wave.channelbwlimit[0]);
  d["dt"] = py::float_(wave.dt);
  d["scopechannel"] = py::int_(wave.channelinput[0]);
  d["triggerchannel"] = py::int_(wave.triggerinput);
  return d;
}

}  // namespace

py::dict PyData(const CoreScopeWave& wave, bool streaming, const ChunkHeader* header) {
  return streaming ? fullRecord(wave, header) : plainRecord(wave, header);
}

py::dict pwaWaveToDict(const CorePwaWave& wave, const ChunkHeader* header) {
  RecordShape shape = makeRecordShape(header, 1);
  const auto bins = static_cast<npy_intp>(wave.bins.size());
  py::object binphase = newArray<double>(bins);
  py::object x = newArray<double>(bins);
  py::object y = newArray<double>(bins);
  py::object countbin = newArray<uint32_t>(bins);
  // Spreads the bins over four parallel arrays, so index k refers to the same bin in each. A wave
  // without bins gives four empty arrays.
  for (npy_intp k = 0; k < bins; ++k) {
    const CorePwaBin& bin = wave.bins[static_cast<std::size_t>(k)];
    arrayData<double>(binphase)[k] = bin.binphase;
    arrayData<double>(x)[k] = bin.x;
    arrayData<double>(y)[k] = bin.y;
    arrayData<uint32_t>(countbin)[k] = bin.countbin;
  }
  py::dict& d = shape.dict;
  d["binphase"] = binphase;
  d["x"] = x;
  d["y"] = y;
  d["countbin"] = countbin;
  d["timestamp"] = py::int_(wave.timestamp);
  d["samplecount"] = py::int_(wave.samplecount);
  d["inputselect"] = py::int_(wave.inputselect);
  d["oscselect"] = py::int_(wave.oscselect);
  d["harmonic"] = py::int_(wave.harmonic);
  d["frequency"] = py::float_(wave.frequency);
  d["type"] = py::int_(wave.type);
  d["mode"] = py::int_(wave.mode);
  d["overflow"] = py::int_(wave.overflow);
  d["commensurable"] = py::int_(wave.commensurable);
  return d;
}

}  // namespace vexal::python
