// Wave and vector-value chunks into MAT struct arrays with one element per wave or value.
#include <cstring>
#include <map>

#include "fileformats/mat/MATConversion.h"
#include "fileformats/mat/MATInterface.h"
#include "fileformats/mat/MATString.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/VectorElementType.h"

namespace vexal {

using detail::MATElement;

namespace {

using Values = std::vector<MATElement>;

// Collects one member of the records into a row, keeping their order. The value type is what `get`
// returns, so `get` must return by value: a vector cannot hold references.
template <typename Container, typename Get>
MATElement rowOf(const Container& records, Get get) {
  std::vector<decltype(get(*records.begin()))> values;
  values.reserve(records.size());
  for (const auto& record : records) values.push_back(get(record));
  return detail::makeRow(values);
}

/// A struct array over waves whose fixed fields are followed by named columns. Each column is placed under
/// its own name: the fields are the fixed ones, then every column name in the order first met (the first
/// wave's columns first), so a wave that lacks a column leaves its field at the placeholder and a wave
/// with an extra column adds a field. A column named like a fixed field takes that field's place.
template <typename Wave, typename Fixed, typename ForEachColumn>
MATElement namedColumnStruct(const SampleVector<Wave>& waves, const std::vector<std::string>& fixedNames, Fixed fixed,
                             ForEachColumn forEachColumn) {
  // Without waves there are no columns from which the remaining field names could be learned.
  if (waves.empty()) return detail::placeholder();
  std::vector<std::string> names = fixedNames;
  // Maps a field name to its index in `names`; the two must stay in step, because the second pass
  // places columns by this index alone.
  std::map<std::string, uint64_t> fieldOf;
  for (uint64_t f = 0; f < names.size(); ++f) fieldOf.emplace(names[f], f);
  // The names are gathered over the waves before the struct is made, because its constructor takes
  // the finished field list.
  for (const Wave& wave : waves)
    forEachColumn(wave, [&](const std::string& name, const auto&) {
      // The index is taken before the name is appended, so it is the position the name then gets.
      // With 4 fixed fields, a first wave with columns a and b gives them 4 and 5; a second wave
      // with b and c keeps b at 5 and adds c at 6. A name already known, fixed ones included,
      // fails to insert and keeps its index.
      if (fieldOf.emplace(name, names.size()).second) names.push_back(name);
    });
  auto result = std::make_shared<MATStruct>("", 1, waves.size(), names);
  for (uint64_t k = 0; k < waves.size(); ++k) {
    Values values = fixed(waves[k]);
    // Value f goes to field f, so `fixed` must return its values in the order of `fixedNames`.
    for (uint64_t f = 0; f < values.size(); ++f) result->setField(0, k, f, std::move(values[f]));
    // Runs after the fixed values are set, which is what lets a column of the same name replace
    // one of them.
    forEachColumn(waves[k], [&](const std::string& name, const auto& column) {
      result->setField(0, k, fieldOf.at(name), detail::makeRow(column));
    });
  }
  return result;
}

// The scope wave's samples as the matrix of its channels: one column per channel, or one column per
// sample when the channels of a sample follow each other.
template <typename T, typename Source>
MATElement scopeMatrix(const CoreScopeWave& wave, const Source& samples) {
  const uint64_t count = wave.isFlagBit3Set() ? wave.totalsamples : wave.samplecount;
  const uint64_t channels = wave.enabledchannels;
  // MAT matrices are stored column by column, so the choice of shape replaces any reordering of
  // samples. With 2 channels and a count of 3, the shape is 3 x 2 when the bit is clear and 2 x 3
  // when it is set.
  uint64_t rows = wave.isSampleFormatBit2Set() ? channels : count;
  uint64_t columns = wave.isSampleFormatBit2Set() ? count : channels;
  // The range copy converts the samples to T where the source holds another type.
  std::vector<T> values(samples.begin(), samples.end());
  if (values.size() != rows * columns) {
    // The values are kept whole rather than cut or padded to a shape they do not fill.
    VEXAL_LOG(warning) << "Scope wave holds " << values.size() << " samples where its shape needs " << rows << " x "
                       << columns << "; written as one row.";
    // Set after the warning, which still reports the expected shape: 5 samples for a 3 x 2 shape
    // are logged as such and written as 1 x 5.
    rows = 1;
    columns = values.size();
  }
  return detail::makeArray<T>(rows, columns, std::move(values));
}

// The format type selects which of the wave's sample vectors is read and the numeric type of the
// matrix. Any other format raises, which ends the conversion of the whole chunk, not just of this
// wave.
MATElement fullScopeWave(const CoreScopeWave& wave) {
  switch (wave.sampleFormatType()) {
  case 0: return scopeMatrix<int16_t>(wave, wave.int16Samples);
  case 1: return scopeMatrix<int32_t>(wave, wave.int32Samples);
  case 2: return scopeMatrix<double>(wave, wave.floatSamples);
  default: VEXAL_THROW(QVException("Not supported scope sample format " + std::to_string(unsigned{wave.sampleformat})));
  }
}

// Turns raw bytes into an element once the dispatcher has chosen T from the element type code. It
// refers to the bytes without owning them, so it must not outlive them.
struct VectorMatrix {
  const std::vector<uint8_t>& bytes;

  template <typename T>
  MATElement operator()() const {
    // Tested before the count, so an empty text gives an empty string element where an empty
    // numeric value gives the placeholder.
    if constexpr (std::is_same_v<T, char>) {
      return std::make_shared<MATString>("", std::string(bytes.begin(), bytes.end()));
    } else {
      // The division rounds down: 10 bytes of a 4-byte type give 2 values, and the last 2 bytes
      // are not read.
      const uint64_t count = bytes.size() / sizeof(T);
      if (count == 0) return detail::placeholder();
      // A type with a `value_type` is handled as complex, its real part stored directly before the
      // imaginary part.
      if constexpr (requires { typename T::value_type; }) {
        using Part = typename T::value_type;
        std::vector<Part> real(count), imag(count);
        for (uint64_t i = 0; i < count; ++i) {
          // Splits the interleaved pairs into two arrays. With 8-byte parts, value 1 has its real
          // part at byte 16 and its imaginary part at byte 24.
          std::memcpy(&real[i], bytes.data() + i * sizeof(T), sizeof(Part));
          std::memcpy(&imag[i], bytes.data() + i * sizeof(T) + sizeof(Part), sizeof(Part));
        }
        return detail::makeComplexArray<Part>(1, count, std::move(real), std::move(imag));
      } else {
        std::vector<T> values(count);
        // Copies exactly the whole values counted above; copying bytes avoids reading the buffer
        // through a pointer to another type.
        std::memcpy(values.data(), bytes.data(), count * sizeof(T));
        return detail::makeArray<T>(1, count, std::move(values));
      }
    }
  }
};

}  // namespace

MATElement vectorValueToMatrix(const std::vector<uint8_t>& bytes, uint32_t elementType) {
  // A code without an element size must leave here, before it is cast to the enum and dispatched
  // on.
  if (vectorElementSize(elementType) == 0) return detail::placeholder();
  return dispatchElementType(static_cast<QVVectorElementType_enum>(elementType), VectorMatrix{bytes});
}

// The names and the values returned below are matched by position, so a new field has to be added
// at the same place in both lists.
MATInterface::MATInterface(const qvDataChunk<CorePwaWave>& chunk, bool) {
  static const std::vector<std::string> names{"timestamp", "samplecount", "inputselect", "oscelect", "harmonic",
                                              "frequency", "type",        "mode",        "overflow", "commensurable",
                                              "binphase",  "x",           "y",           "countbin"};
  element = detail::structArray("", names, chunk.samples.size(), [&](uint64_t k) {
    const CorePwaWave& w = chunk.samples[k];
    return Values{makeScalar(w.timestamp),
                  makeScalar(w.samplecount),
                  makeScalar(w.inputselect),
                  makeScalar(w.oscselect),
                  makeScalar(w.harmonic),
                  makeScalar(w.frequency),
                  makeScalar(w.type),
                  makeScalar(w.mode),
                  makeScalar(w.overflow),
                  makeScalar(w.commensurable),
                  rowOf(w.bins, [](const CorePwaBin& b) { return b.binphase; }),
                  rowOf(w.bins, [](const CorePwaBin& b) { return b.x; }),
                  rowOf(w.bins, [](const CorePwaBin& b) { return b.y; }),
                  rowOf(w.bins, [](const CorePwaBin& b) { return b.countbin; })};
  });
}

// The flag selects between two layouts, 20 fields when streaming and 5 otherwise. The names chosen
// here and the values returned in the lambda must switch on the same flag.
MATInterface::MATInterface(const qvDataChunk<CoreScopeWave>& chunk, bool streaming) {
  static const std::vector<std::string> full{"header",
                                             "wave",
                                             "timestamp",
                                             "triggertimestamp",
                                             "dt",
                                             "channelenable",
                                             "channelinput",
                                             "triggerenable",
                                             "triggerinput",
                                             "channelbwlimit",
                                             "channelmath",
                                             "channelscaling",
                                             "sequencenumber",
                                             "segmentnumber",
                                             "blocknumber",
                                             "totalsamples",
                                             "datatransfermode",
                                             "blockmarker",
                                             "flags",
                                             "sampleformat"};
  static const std::vector<std::string> brief{"dt", "scopechannel", "triggerchannel", "bwlimit", "wave"};
  // Fetched once per chunk, so the streaming layout repeats the same header in every struct
  // element.
  const ChunkHeader& header = detail::headerOf(chunk.header);
  element = detail::structArray("", streaming ? full : brief, chunk.samples.size(), [&](uint64_t k) {
    const CoreScopeWave& w = chunk.samples[k];
    // The brief layout takes entry 0 of the per-channel settings and writes int16Samples as a
    // plain row, without consulting the sample format or the channel count.
    if (!streaming)
      return Values{makeScalar(w.dt), makeScalar(w.channelinput[0]), makeScalar(w.triggerinput),
                    makeScalar(w.channelbwlimit[0]), detail::makeRow(w.int16Samples)};
    // The second value is the samples as a matrix, which raises for a format that fullScopeWave
    // does not know.
    return Values{headerStruct(header),
                  fullScopeWave(w),
                  makeScalar(w.timestamp),
                  makeScalar(w.triggertimestamp),
                  makeScalar(w.dt),
                  detail::makeRow(w.channelenable),
                  detail::makeRow(w.channelinput),
                  makeScalar(w.triggerenable),
                  makeScalar(w.triggerinput),
                  detail::makeRow(w.channelbwlimit),
                  detail::makeRow(w.channelmath),
                  detail::makeRow(w.channelscaling),
                  makeScalar(w.sequencenumber),
                  makeScalar(w.segmentnumber),
                  makeScalar(w.blocknumber),
                  makeScalar(w.totalsamples),
                  makeScalar(w.datatransfermode),
                  makeScalar(w.blockmarker),
                  makeScalar(w.flags),
                  makeScalar(w.sampleformat)};
  });
}

MATInterface::MATInterface(const qvDataChunk<CoreAdvisorWave>& chunk, bool) {
  static const std::vector<std::string> fixed{"timestamp", "samplecount", "flags", "sampleformat"};
  // The signals of a wave follow the 4 fixed fields, so the first signal with a new name gets
  // field index 4.
  element = namedColumnStruct(
      chunk.samples, fixed,
      [](const CoreAdvisorWave& w) {
        return Values{makeScalar(w.timestamp), makeScalar(w.samplecount), makeScalar(w.flags),
                      makeScalar(w.sampleformat)};
      },
      [](const CoreAdvisorWave& w, auto&& visit) {
        for (const auto& [name, values] : w.signalMap()) visit(name, values);
      });
}

MATInterface::MATInterface(const qvDataChunk<CoreSpectrumWave>& chunk, bool) {
  static const std::vector<std::string> fixed{"timestamp",      "samplecount", "flags",  "sampleformat", "spectrummode",
                                              "window",         "bandwidth",   "rate",   "center",       "resolution",
                                              "aliasingreject", "nenbw",       "overlap"};
  // Same scheme as for the advisor waves, with 13 fixed fields, so new column names start at index
  // 13.
  element = namedColumnStruct(
      chunk.samples, fixed,
      [](const CoreSpectrumWave& w) {
        return Values{makeScalar(w.timestamp),    makeScalar(w.samplecount),    makeScalar(w.flags),
                      makeScalar(w.sampleformat), makeScalar(w.spectrummode),   makeScalar(w.window),
                      makeScalar(w.bandwidth),    makeScalar(w.rate),           makeScalar(w.center),
                      makeScalar(w.resolution),   makeScalar(w.aliasingreject), makeScalar(w.nenbw),
                      makeScalar(w.overlap)};
      },
      [](const CoreSpectrumWave& w, auto&& visit) {
        for (const auto& [name, values] : w.doubleColumnMap()) visit(name, values);
      });
}

MATInterface::MATInterface(const qvDataChunk<CoreSweeperWave>& chunk, bool) {
  static const std::vector<std::string> fixed{"header",       "timestamp", "samplecount",  "flags",
                                              "sampleformat", "sweepmode", "bandwidthmode"};
  // This is the header of the chunk; the lambda below also reads a separate header that belongs to
  // the wave. Capturing it by reference is sound because the lambda is used up before
  // namedColumnStruct returns.
  const ChunkHeader& header = detail::headerOf(chunk.header);
  element = namedColumnStruct(
      chunk.samples, fixed,
      [&](const CoreSweeperWave& w) {
        const CoreSweeperWave::Header& h = w.header();
        return Values{headerStruct(header),       makeScalar(w.timestamp()),  makeScalar(w.samplecount()),
                      makeScalar(h.flags),        makeScalar(h.sampleformat), makeScalar(h.sweepmode),
                      makeScalar(h.bandwidthmode)};
      },
      [](const CoreSweeperWave& w, auto&& visit) {
        for (const auto& [name, values] : w.doubleColumnMap()) visit(name, values);
        // Visited after the double columns, so integer columns get the later field indices, and
        // one that shares a name with a double column replaces its values. The visitor is generic
        // because the two maps hold different value types.
        for (const auto& [name, values] : w.integerColumnMap()) visit(name, values);
      });
}

MATInterface::MATInterface(const qvDataChunk<CoreVectorData>& chunk, bool) {
  static const std::vector<std::string> names{"timestamp", "flags", "value"};
  // Stands in for a value without data, since vectorValueToMatrix needs a vector to refer to. Such
  // a value becomes an empty string for the char type and the placeholder for the other types.
  static const std::vector<uint8_t> noBytes;
  // Values are converted one by one by their own element type, so the `value` field may differ in
  // type and length between struct elements.
  element = detail::structArray("vectordata", names, chunk.samples.size(), [&](uint64_t k) {
    const CoreVectorData& v = chunk.samples[k];
    return Values{makeScalar(v.timestamp), makeScalar(v.flags),
                  vectorValueToMatrix(v.data() ? *v.data() : noBytes, v.elementType)};
  });
}

}  // namespace vexal
