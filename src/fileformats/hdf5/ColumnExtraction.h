// Column extraction: a chunk's samples as named columns of one element type, per node type.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "fileformats/hdf5/ColumnTypes.h"
#include "nodes/chunks/qvDataChunk.h"
#include "nodes/records/CoreScopeWave.h"
#include "nodes/records/CoreWaves.h"
#include "nodes/records/SampleRecords.h"

namespace vexal {

namespace detail {

/// The fields of a record that become columns, as member pointers.
template <auto... Fields>
struct FieldList {};

/// Which fields of the sample type T become the columns of element type E, and their names. Node types
/// and element types without a specialisation have no columns.
template <typename T, typename E>
struct ColumnFields {
  static constexpr bool kHasColumns = false;
};

// clang-format off
template <> struct ColumnFields<CoreDemodSample, double> {
  static constexpr bool kHasColumns = true;
  using List = FieldList<&CoreDemodSample::x, &CoreDemodSample::y, &CoreDemodSample::frequency,
                         &CoreDemodSample::phase, &CoreDemodSample::auxin0, &CoreDemodSample::auxin1>;
  static constexpr std::array kNames{"x", "y", "frequency", "phase", "auxin0", "auxin1"};
};
template <> struct ColumnFields<CoreDemodSample, uint64_t> {
  static constexpr bool kHasColumns = true;
  using List = FieldList<&CoreDemodSample::timestamp, &CoreDemodSample::dio, &CoreDemodSample::trigger>;
  static constexpr std::array kNames{"timestamp", "dio", "trigger"};
};
template <> struct ColumnFields<CoreDouble, double> {
  static constexpr bool kHasColumns = true;
  using List = FieldList<&CoreDouble::value>;
  static constexpr std::array kNames{"value"};
};
template <> struct ColumnFields<CoreDouble, uint64_t> {
  static constexpr bool kHasColumns = true;
  using List = FieldList<&CoreDouble::timestamp>;
  static constexpr std::array kNames{"timestamp"};
};
template <> struct ColumnFields<CoreInteger, uint64_t> {
  static constexpr bool kHasColumns = true;
  using List = FieldList<&CoreInteger::timestamp>;
  static constexpr std::array kNames{"timestamp"};
};
template <> struct ColumnFields<CoreInteger, int64_t> {
  static constexpr bool kHasColumns = true;
  using List = FieldList<&CoreInteger::value>;
  static constexpr std::array kNames{"value"};
};
template <> struct ColumnFields<CoreImpedanceSample, double> {
  static constexpr bool kHasColumns = true;
  using List = FieldList<&CoreImpedanceSample::realz, &CoreImpedanceSample::imagz, &CoreImpedanceSample::frequency,
                         &CoreImpedanceSample::phase, &CoreImpedanceSample::param0, &CoreImpedanceSample::param1,
                         &CoreImpedanceSample::drive, &CoreImpedanceSample::bias>;
  static constexpr std::array kNames{"realz", "imagz", "frequency", "phase", "param0", "param1", "drive", "bias"};
};
template <> struct ColumnFields<CoreImpedanceSample, uint32_t> {
  static constexpr bool kHasColumns = true;
  using List = FieldList<&CoreImpedanceSample::flags, &CoreImpedanceSample::trigger>;
  static constexpr std::array kNames{"flags", "trigger"};
};
template <> struct ColumnFields<CoreImpedanceSample, uint64_t> {
  static constexpr bool kHasColumns = true;
  using List = FieldList<&CoreImpedanceSample::timestamp>;
  static constexpr std::array kNames{"timestamp"};
};
template <> struct ColumnFields<CoreString, std::string> {
  static constexpr bool kHasColumns = true;
  using List = FieldList<&CoreString::value>;
  static constexpr std::array kNames{"value"};
};
template <> struct ColumnFields<CoreString, uint64_t> {
  static constexpr bool kHasColumns = true;
  using List = FieldList<&CoreString::timestamp>;
  static constexpr std::array kNames{"timestamp"};
};
// A scope chunk is written from its first wave only: per-channel arrays give four values, "wave" the
// single-precision samples, every other field one value.
template <> struct ColumnFields<CoreScopeWave, uint8_t> {
  static constexpr bool kHasColumns = true;
  using List = FieldList<&ScopeWaveHeader::channelenable, &ScopeWaveHeader::channelinput,
                         &ScopeWaveHeader::triggerenable, &ScopeWaveHeader::triggerinput,
                         &ScopeWaveHeader::channelbwlimit, &ScopeWaveHeader::channelmath,
                         &ScopeWaveHeader::datatransfermode, &ScopeWaveHeader::blockmarker, &ScopeWaveHeader::flags,
                         &ScopeWaveHeader::sampleformat>;
  static constexpr std::array kNames{"channelenable",  "channelinput", "triggerenable",    "triggerinput",
                                     "channelbwlimit", "channelmath",  "datatransfermode", "blockmarker",
                                     "flags",          "sampleformat"};
};
template <> struct ColumnFields<CoreScopeWave, uint32_t> {
  static constexpr bool kHasColumns = true;
  using List = FieldList<&ScopeWaveHeader::enabledchannels, &ScopeWaveHeader::sequencenumber,
                         &ScopeWaveHeader::segmentnumber, &ScopeWaveHeader::totalsegments,
                         &ScopeWaveHeader::blocknumber, &ScopeWaveHeader::samplecount>;
  static constexpr std::array kNames{"enabledchannels", "sequencenumber", "segmentnumber",
                                     "totalsegments",   "blocknumber",    "samplecount"};
};
template <> struct ColumnFields<CoreScopeWave, float> {
  static constexpr bool kHasColumns = true;
  using List = FieldList<&CoreScopeWave::floatSamples, &ScopeWaveHeader::channelscaling>;
  static constexpr std::array kNames{"wave", "channelscaling"};
};
template <> struct ColumnFields<CoreScopeWave, double> {
  static constexpr bool kHasColumns = true;
  using List = FieldList<&ScopeWaveHeader::dt, &ScopeWaveHeader::channeloffset>;
  static constexpr std::array kNames{"dt", "channeloffset"};
};
template <> struct ColumnFields<CoreScopeWave, uint64_t> {
  static constexpr bool kHasColumns = true;
  using List = FieldList<&ScopeWaveHeader::timestamp, &ScopeWaveHeader::firstsampletimestamp,
                         &ScopeWaveHeader::triggertimestamp, &ScopeWaveHeader::totalsamples>;
  static constexpr std::array kNames{"timestamp", "firstsampletimestamp", "triggertimestamp", "totalsamples"};
};
// clang-format on

/// Appends one field's value(s) to its column: a scalar gives one value, an array or vector all of its own.
template <typename E, typename V>
void appendField(std::vector<E>& column, const V& value) {
  if constexpr (std::is_arithmetic_v<V> || std::is_same_v<V, std::string>) {
    column.push_back(static_cast<E>(value));
  } else {
    column.insert(column.end(), value.begin(), value.end());
  }
}

/// The columns of `Fields` over the samples [first, last): row k of each column comes from sample k.
template <typename E, typename T, auto... Fields, std::size_t N>
NamedColumns<E> gatherColumns(const T* first, const T* last, FieldList<Fields...>,
                              const std::array<const char*, N>& names) {
  static_assert(sizeof...(Fields) == N);
  std::array<std::vector<E>, N> columns;
  if constexpr (!std::is_same_v<T, CoreScopeWave>) {
    for (auto& column : columns) column.reserve(static_cast<std::size_t>(last - first));
  }
  for (const T* sample = first; sample != last; ++sample) {
    std::size_t k = 0;
    (appendField(columns[k++], (*sample).*Fields), ...);
  }
  NamedColumns<E> named;
  for (std::size_t k = 0; k < N; ++k) named.insert_or_assign(names[k], std::move(columns[k]));
  return named;
}

}  // namespace detail

/// Whether chunks of node type T have any columns: only these seven node types put samples into the file.
template <typename T>
inline constexpr bool kHasColumns =
    std::is_same_v<T, CoreDemodSample> || std::is_same_v<T, CoreDouble> || std::is_same_v<T, CoreInteger> ||
    std::is_same_v<T, CoreImpedanceSample> || std::is_same_v<T, CoreString> || std::is_same_v<T, CoreScopeWave> ||
    std::is_same_v<T, CoreSweeperWave>;

/// The columns of element type E of a chunk of node type T (`selector` only chooses E). A scope or sweeper
/// chunk is read from its first wave (a chunk without one gives no columns); node types without columns of
/// E give an empty map.
template <typename T, typename E>
NamedColumns<E> extractColumns(const qvDataChunk<T>& chunk, E selector) {
  (void)selector;
  const std::vector<T>& samples = chunk.samples;
  if constexpr (std::is_same_v<T, CoreSweeperWave>) {
    if (samples.empty()) return {};
    if constexpr (std::is_same_v<E, double>) {
      return samples.front().doubleColumnMap();
    } else if constexpr (std::is_same_v<E, uint64_t>) {
      NamedColumns<uint64_t> columns = samples.front().integerColumnMap();
      columns.insert_or_assign("timestamp", std::vector<uint64_t>{samples.front().timestamp()});
      return columns;
    } else {
      return {};
    }
  } else if constexpr (detail::ColumnFields<T, E>::kHasColumns) {
    using Fields = detail::ColumnFields<T, E>;
    const T* first = samples.data();
    const std::size_t count = std::is_same_v<T, CoreScopeWave> ? std::min<std::size_t>(samples.size(), 1) : samples.size();
    const T* last = first + count;
    return detail::gatherColumns<E>(first, last, typename Fields::List{}, Fields::kNames);
  } else {
    return {};
  }
}

/// A chunk of one copy of `sample`, with a zero head and a fresh default header: how a node's last value is
/// written when the selected chunk holds no samples.
template <typename T>
qvDataChunk<T> makeSingleSampleChunk(const T& sample) {
  qvDataChunk<T> chunk;
  chunk.samples.push_back(sample);
  return chunk;
}

}  // namespace vexal
