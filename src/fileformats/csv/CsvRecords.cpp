/*
 * Turns node data into lines of a CSV data file through a pair of overloads per data type:
 * writeColumnNames adds the column names, and writeRecord adds the fields of one sample and
 * returns the number of lines it counts. Both work on the CsvLine passed in, and nothing but the
 * order of the code keeps names and fields aligned, so a change to one needs the same change in
 * the other. The record functions open a line with first(chunk) and close it with end(); the
 * column-name functions do not call end() themselves. Scalar samples, vectors and scope waves take
 * one line, while advisor, spectrum, sweeper and PWA waves spread over a line per named column or
 * bin field.
 */
#include "fileformats/csv/CsvRecords.h"

#include <array>
#include <cstring>

#include "fileformats/csv/CsvLine.h"
#include "foundation/logging/Logging.h"

namespace vexal {

namespace {

// Floating-point columns that carry more digits than the default 6.
constexpr int kPwaFrequencyPrecision = 16;
constexpr int kSweepGridPrecision = 16;

template <std::size_t N>
void names(CsvLine& line, const std::array<const char*, N>& columns) {
  line.names(columns);
}

// Column names followed by `extra` empty columns.
template <std::size_t N>
void namesWithEmpty(CsvLine& line, const std::array<const char*, N>& columns, uint64_t extra) {
  // The empty columns widen the name line to the width of the data lines below it, whose trailing
  // values have no names of their own.
  line.names(columns);
  for (uint64_t k = 0; k < extra; ++k) line.empty();
}

// Names of the four fields that namedColumn writes before the values; the values themselves fall
// under the empty columns added by namesWithEmpty.
constexpr std::array kNamedColumnWaveNames{"chunk", "timestamp", "size", "fieldname"};

// Writes one named column of a wave as a line of its own: four leading fields, then the values
// side by side. A column "x" with the values 1, 2 and 3 gives chunk, timestamp, 3, x, 1, 2, 3. The
// size is taken from the container, so it matches the values that follow, and an empty container
// still gives a line with size 0.
template <typename Values>
void namedColumn(CsvLine& line, uint64_t chunk, uint64_t timestamp, const std::string& name, const Values& values,
                 int precision) {
  line.first(chunk).u(timestamp).u(values.size()).text(name);
  for (const auto value : values) {
    // The loop variable is const, which the type trait ignores, so const double still takes the
    // floating-point branch. Integer values go out as unsigned and leave precision unused.
    if constexpr (std::is_floating_point_v<decltype(value)>) {
      line.f(value, precision);
    } else {
      line.u(value);
    }
  }
  line.end();
}

// Writes a map of column name to values, one line per entry in the map's own order, and returns
// the number of entries as the line count. An empty map writes nothing and returns 0.
template <typename Columns>
uint64_t doubleColumns(CsvLine& line, uint64_t chunk, uint64_t timestamp, const Columns& columns,
                       bool widerGrid = false) {
  for (const auto& [name, values] : columns) {
    // The three grid columns get the higher precision only when the caller asks for it with
    // widerGrid, as the sweeper record does; the same names in an advisor or spectrum wave keep 6
    // digits.
    const bool wide = widerGrid && (name == "frequency" || name == "frequencypwr" || name == "grid");
    namedColumn(line, chunk, timestamp, name, values, wide ? kSweepGridPrecision : 6);
  }
  return columns.size();
}

// Vector elements of one type read from the vector's bytes.
template <typename E>
void elements(CsvLine& line, const uint8_t* bytes, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    E value;
    // Copying the bytes into a local value avoids reading through a cast pointer, which would need
    // the buffer to be aligned for E and would break the aliasing rules.
    std::memcpy(&value, bytes + k * sizeof(E), sizeof(E));
    if constexpr (std::is_floating_point_v<E>) {
      line.f(value);
    } else {
      line.u(value);
    }
  }
}

// Reads pairs of E that lie next to each other, real part first. Here count is the number of
// pairs, so the caller divides the byte size by 2 * sizeof(E): 8 for float and 16 for double.
template <typename E>
void complexElements(CsvLine& line, const uint8_t* bytes, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    E parts[2];
    std::memcpy(parts, bytes + k * sizeof parts, sizeof parts);
    line.complex(parts[0], parts[1]);
  }
}

constexpr std::array kScopeShortNames{"chunk",          "timestamp", "dt",          "scopechannel",
                                      "triggerchannel", "bwlimit",   "samplecount", "wave"};

// The 41 columns of the streaming form. The order has to follow the field order in writeRecord for
// the scope wave, and "wave" must stay last because it heads the first sample, with the empty
// columns for the other samples behind it.
constexpr std::array kScopeLongNames{"chunk",
                                     "timestamp",
                                     "triggertimestamp",
                                     "dt",
                                     "channelenable_0",
                                     "channelenable_1",
                                     "channelenable_2",
                                     "channelenable_3",
                                     "channelinput_0",
                                     "channelinput_1",
                                     "channelinput_2",
                                     "channelinput_3",
                                     "triggerenable",
                                     "triggerinput",
                                     "channelbwlimit_0",
                                     "channelbwlimit_1",
                                     "channelbwlimit_2",
                                     "channelbwlimit_3",
                                     "channelmath_0",
                                     "channelmath_1",
                                     "channelmath_2",
                                     "channelmath_3",
                                     "channelscaling_0",
                                     "channelscaling_1",
                                     "channelscaling_2",
                                     "channelscaling_3",
                                     "channeloffset_0",
                                     "channeloffset_1",
                                     "channeloffset_2",
                                     "channeloffset_3",
                                     "sequencenumber",
                                     "segmentnumber",
                                     "totalsegments",
                                     "blocknumber",
                                     "totalsamples",
                                     "datatransfermode",
                                     "blockmarker",
                                     "flags",
                                     "sampleformat",
                                     "samplecount",
                                     "wave"};

constexpr uint8_t kUnknownScopeFormat = 3;

void logUnknownScopeFormat(const CoreScopeWave& wave) {
  // The cast to unsigned makes the format print as a number even if its type is a character-sized
  // integer, which a stream would print as a character.
  VEXAL_LOG(error) << "Unknown scope sample format " << static_cast<unsigned>(wave.sampleFormatType())
                   << " in CSVFile.";
}

// The number of samples of the vector that the sample format selects.
std::size_t selectedSampleCount(const CoreScopeWave& wave) {
  // The cases must select the same vectors as the switch in writeRecord for the scope wave, or the
  // name line gets a different width from the record. An unknown format counts as no samples.
  switch (wave.sampleFormatType()) {
  case 0: return wave.int16Samples.size();
  case 1: return wave.int32Samples.size();
  case 2: return wave.floatSamples.size();
  default: return 0;
  }
}

// Writes the sample count and then the samples, both from the same vector, so the count cannot
// disagree with the values. Integer samples are signed and therefore go through i(), not u().
template <typename Samples>
void scopeSamples(CsvLine& line, const Samples& samples) {
  line.u(samples.size());
  for (const auto sample : samples) {
    if constexpr (std::is_floating_point_v<decltype(sample)>) {
      line.f(sample);
    } else {
      line.i(sample);
    }
  }
}

// Writes one member of all bins as a line, with field picking that member out of a bin. Calling it
// once per member turns the list of bins into columns: for 1024 bins a line holds chunk,
// timestamp, 1024, the member's name and 1024 values.
template <typename Bins, typename Field>
void pwaBinLine(CsvLine& line, uint64_t chunk, const CorePwaWave& wave, const char* name, const Bins& bins,
                Field field) {
  line.first(chunk).u(wave.timestamp).u(bins.size()).text(name);
  for (const CorePwaBin& bin : bins) {
    const auto value = field(bin);
    if constexpr (std::is_floating_point_v<decltype(value)>) {
      line.f(value);
    } else {
      line.u(value);
    }
  }
  line.end();
}

}  // namespace

// The name line has a fixed four columns whatever the length of the vector; "vector" stands above
// the first element and later elements run past the names.
void writeColumnNames(CsvLine& line, const CoreVectorData&, bool) {
  names(line, std::array{"chunk", "timestamp", "size", "vector"});
}
uint64_t writeRecord(CsvLine& line, uint64_t chunk, const CoreVectorData& vector, bool) {
  line.first(chunk).u(vector.timestamp);
  static const CoreVectorData::Bytes kNoBytes;
  // A null data pointer is treated as an empty vector, so the cases below need no check of their
  // own and write a size of 0. The empty object is static because bytes is a reference to it.
  const CoreVectorData::Bytes& bytes = vector.data() ? *vector.data() : kNoBytes;
  const uint8_t* data = bytes.data();
  const std::size_t size = bytes.size();
  // The element type decides how the raw bytes are split. The size column holds elements, not
  // bytes, and the integer division drops an incomplete element at the end: 11 bytes of 16-bit
  // elements give a size of 5 and leave out the last byte.
  switch (vector.elementType) {
  case 0:
    line.u(size);
    elements<uint8_t>(line, data, size);
    break;
  case 1:
    line.u(size / 2);
    elements<uint16_t>(line, data, size / 2);
    break;
  case 2:
    line.u(size / 4);
    elements<uint32_t>(line, data, size / 4);
    break;
  case 3:
    line.u(size / 8);
    elements<uint64_t>(line, data, size / 8);
    break;
  case 4:
    line.u(size / 4);
    elements<float>(line, data, size / 4);
    break;
  case 5:
    line.u(size / 8);
    elements<double>(line, data, size / 8);
    break;
  // The bytes form one text, so the size is 1 whatever its length. The length is passed explicitly
  // and the bytes need no terminating zero. An empty text becomes size 0 with a blank field, which
  // keeps the line at four fields.
  case 6:
    if (size == 0) {
      line.u(0).empty();
    } else {
      line.u(1).text(std::string_view(reinterpret_cast<const char*>(data), size));
    }
    break;
  case 7:
    line.u(size / 8);
    complexElements<float>(line, data, size / 8);
    break;
  case 8:
    line.u(size / 16);
    complexElements<double>(line, data, size / 16);
    break;
  // An element type without a case is written like an empty text, so the record still takes a line
  // and counts as one.
  default: line.u(0).empty(); break;
  }
  line.end();
  return 1;
}

void writeColumnNames(CsvLine& line, const CoreAsyncReply&, bool) {
  names(line, std::array{"chunk", "timestamp", "sampletimestamp", "command", "resultcode", "tag"});
}
uint64_t writeRecord(CsvLine& line, uint64_t chunk, const CoreAsyncReply& s, bool) {
  // The result code is a signed value; the record keeps its bits.
  line.first(chunk).u(s.timestamp).u(s.sampletimestamp).u(s.command).i(static_cast<int32_t>(s.resultcode)).u(s.tag);
  line.end();
  return 1;
}

// The width comes from the record that follows: a samplecount of 100 gives 4 names and 100 empty
// columns, which fits lines of 100 values from writeRecord.
void writeColumnNames(CsvLine& line, const CoreAdvisorWave& next, bool) {
  namesWithEmpty(line, kNamedColumnWaveNames, next.samplecount);
}
uint64_t writeRecord(CsvLine& line, uint64_t chunk, const CoreAdvisorWave& wave, bool) {
  return doubleColumns(line, chunk, wave.timestamp, wave.signalMap());
}

void writeColumnNames(CsvLine& line, const CoreSpectrumWave& next, bool) {
  namesWithEmpty(line, kNamedColumnWaveNames, next.samplecount);
}
uint64_t writeRecord(CsvLine& line, uint64_t chunk, const CoreSpectrumWave& wave, bool) {
  return doubleColumns(line, chunk, wave.timestamp, wave.doubleColumnMap());
}

void writeColumnNames(CsvLine& line, const CoreSweeperWave& next, bool) {
  namesWithEmpty(line, kNamedColumnWaveNames, next.samplecount());
}
uint64_t writeRecord(CsvLine& line, uint64_t chunk, const CoreSweeperWave& wave, bool) {
  // Floating-point columns come first, with the grid columns at higher precision, and the integer
  // columns follow. Both groups count as lines, so 5 floating-point and 2 integer columns return
  // 7.
  uint64_t lines = doubleColumns(line, chunk, wave.timestamp(), wave.doubleColumnMap(), true);
  for (const auto& [name, values] : wave.integerColumnMap())
    namedColumn(line, chunk, wave.timestamp(), name, values, 6);
  return lines + wave.integerColumnMap().size();
}

void writeColumnNames(CsvLine& line, const CoreTreeChange&, bool) {
  names(line, std::array{"chunk", "timestamp", "action", "name"});
}
uint64_t writeRecord(CsvLine& line, uint64_t chunk, const CoreTreeChange& s, bool) {
  line.first(chunk).u(s.timestamp).u(s.action).text(s.name);
  line.end();
  return 1;
}

void writeColumnNames(CsvLine& line, const CoreScopeWave& next, bool streaming) {
  if (!streaming) {
    const std::size_t samples = next.int16Samples.size();
    // The name "wave" already covers the first sample, so one empty column fewer is needed: 1000
    // samples give 8 names and 999 empty columns, which equals the 7 leading fields and 1000
    // samples of the record. The check for zero keeps the unsigned subtraction from wrapping round
    // to a huge count.
    namesWithEmpty(line, kScopeShortNames, samples > 0 ? samples - 1 : 0);
    return;
  }
  // With this format the selected sample count is 0, so the names are still written, without empty
  // columns.
  if (next.sampleFormatType() == kUnknownScopeFormat) logUnknownScopeFormat(next);
  const std::size_t samples = selectedSampleCount(next);
  namesWithEmpty(line, kScopeLongNames, samples > 0 ? samples - 1 : 0);
}
uint64_t writeRecord(CsvLine& line, uint64_t chunk, const CoreScopeWave& w, bool streaming) {
  if (!streaming) {
    // The short form describes a single channel, taken from index 0 of the per-channel arrays, and
    // uses the 16-bit samples without looking at the sample format.
    line.first(chunk).u(w.timestamp).f(w.dt).u(w.channelinput[0]).u(w.triggerinput).u(w.channelbwlimit[0]);
    scopeSamples(line, w.int16Samples);
    line.end();
    return 1;
  }
  line.first(chunk).u(w.timestamp).u(w.triggertimestamp).f(w.dt);
  // The per-channel loops write as many fields as the arrays have elements. The names provide four
  // columns per group, so an array of another length would shift the fields after it.
  for (const uint8_t v : w.channelenable) line.u(v);
  for (const uint8_t v : w.channelinput) line.u(v);
  line.u(w.triggerenable).u(w.triggerinput);
  for (const uint8_t v : w.channelbwlimit) line.u(v);
  for (const uint8_t v : w.channelmath) line.u(v);
  for (const float v : w.channelscaling) line.f(v);
  for (const double v : w.channeloffset) line.f(v);
  line.u(w.sequencenumber).u(w.segmentnumber).u(w.totalsegments).u(w.blocknumber).u(w.totalsamples);
  line.u(w.datatransfermode).u(w.blockmarker).u(w.flags).u(w.sampleformat);
  switch (w.sampleFormatType()) {
  case 0: scopeSamples(line, w.int16Samples); break;
  case 1: scopeSamples(line, w.int32Samples); break;
  case 2: scopeSamples(line, w.floatSamples); break;
  // Without a known format there is no vector to count or write, so one blank field stands in
  // place of the sample count and the samples.
  default:
    logUnknownScopeFormat(w);
    line.empty();
    break;
  }
  line.end();
  return 1;
}

// These names describe the first line of a PWA record only. The four bin lines after it have their
// own layout of chunk, timestamp, number of bins, member name and values.
void writeColumnNames(CsvLine& line, const CorePwaWave&, bool) {
  names(line, std::array{"chunk", "timestamp", "samplecount", "frequency", "harmonic", "inputselect", "oscselect",
                         "mode", "type", "overflow", "commensurable"});
}
uint64_t writeRecord(CsvLine& line, uint64_t chunk, const CorePwaWave& w, bool) {
  // The summary line goes first and carries the settings shared by the bins; the frequency is
  // written with more digits than the default.
  line.first(chunk).u(w.timestamp).u(w.samplecount).f(w.frequency, kPwaFrequencyPrecision).u(w.harmonic);
  line.u(w.inputselect).u(w.oscselect).u(w.mode).u(w.type).u(w.overflow).u(w.commensurable);
  line.end();
  pwaBinLine(line, chunk, w, "binphase", w.bins, [](const CorePwaBin& b) { return b.binphase; });
  pwaBinLine(line, chunk, w, "x", w.bins, [](const CorePwaBin& b) { return b.x; });
  pwaBinLine(line, chunk, w, "y", w.bins, [](const CorePwaBin& b) { return b.y; });
  pwaBinLine(line, chunk, w, "countbin", w.bins, [](const CorePwaBin& b) { return b.countbin; });
  // Five lines, counted as four towards the line limit.
  return 4;
}

void writeColumnNames(CsvLine& line, const CoreComplex&, bool) {
  names(line, std::array{"chunk", "timestamp", "real", "imag"});
}
uint64_t writeRecord(CsvLine& line, uint64_t chunk, const CoreComplex& s, bool) {
  line.first(chunk).u(s.timestamp).f(s.real()).f(s.imag());
  line.end();
  return 1;
}

// A bare integer has no timestamp, so its record is just the chunk and the value; the plain string
// below works the same way.
void writeColumnNames(CsvLine& line, const uint64_t&, bool) { names(line, std::array{"chunk", "value"}); }
uint64_t writeRecord(CsvLine& line, uint64_t chunk, const uint64_t& value, bool) {
  line.first(chunk).u(value);
  line.end();
  return 1;
}

void writeColumnNames(CsvLine& line, const std::string&, bool) { names(line, std::array{"chunk", "value"}); }
uint64_t writeRecord(CsvLine& line, uint64_t chunk, const std::string& value, bool) {
  line.first(chunk).text(value);
  line.end();
  return 1;
}

void writeColumnNames(CsvLine& line, const CoreString&, bool) {
  names(line, std::array{"chunk", "timestamp", "value"});
}
uint64_t writeRecord(CsvLine& line, uint64_t chunk, const CoreString& s, bool) {
  line.first(chunk).u(s.timestamp).text(s.value);
  line.end();
  return 1;
}

}  // namespace vexal
