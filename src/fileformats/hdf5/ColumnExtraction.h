// Column extraction: a chunk's samples as named columns of one element type, per node type.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "fileformats/hdf5/ColumnSet.h"
#include "fileformats/hdf5/ColumnTypes.h"
#include "foundation/platform/HugePageMemory.h"
#include "nodes/chunks/qvDataChunk.h"
#include "nodes/records/CoreScopeWave.h"
#include "nodes/records/CoreWaves.h"
#include "nodes/records/RecordFields.h"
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

/// Selects the fields of a tabled record whose HDF5 column has element type E; without E, those
/// with any HDF5 column.
template <typename E = void>
struct HasHdf5Column {
  template <typename Field>
  constexpr bool operator()(const Field&) const {
    if constexpr (std::is_void_v<E>)
      return !std::is_void_v<typename Field::Hdf5Type>;
    else
      return std::is_same_v<typename Field::Hdf5Type, E>;
  }
};

template <typename T, auto Positions, std::size_t... K>
FieldList<fieldAt<T, Positions[K]>.member...> tableFieldList(std::index_sequence<K...>);

template <typename T, auto Positions, std::size_t... K>
constexpr std::array<const char*, sizeof...(K)> tableFieldNames(std::index_sequence<K...>) {
  return {fieldAt<T, Positions[K]>.name...};
}

// The columns of a tabled record: its fields with an HDF5 column of element type E, under their names.
template <TabledRecord T, typename E>
requires(anyField<T, HasHdf5Column<E>>()) struct ColumnFields<T, E> {
  static constexpr bool kHasColumns = true;
  static constexpr auto kPositions = selectFields<T, HasHdf5Column<E>>();
  using List = decltype(tableFieldList<T, kPositions>(std::make_index_sequence<kPositions.size()>{}));
  static constexpr auto kNames = tableFieldNames<T, kPositions>(std::make_index_sequence<kPositions.size()>{});
};

// clang-format off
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
// Every wave of a scope chunk gives four values to the per-channel columns and one to every other
// header column; its samples go to "wave" (`scopeSampleColumn`).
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
  using List = FieldList<&ScopeWaveHeader::channelscaling>;
  static constexpr std::array kNames{"channelscaling"};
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
// One value per spectrum wave for each header field; the spectrum's own columns follow in
// `spectrumColumns`.
template <> struct ColumnFields<CoreSpectrumWave, uint8_t> {
  static constexpr bool kHasColumns = true;
  using List = FieldList<&CoreSpectrumWave::flags, &CoreSpectrumWave::sampleformat, &CoreSpectrumWave::spectrummode,
                         &CoreSpectrumWave::window>;
  static constexpr std::array kNames{"flags", "sampleformat", "spectrummode", "window"};
};
template <> struct ColumnFields<CoreSpectrumWave, double> {
  static constexpr bool kHasColumns = true;
  using List = FieldList<&CoreSpectrumWave::bandwidth, &CoreSpectrumWave::rate, &CoreSpectrumWave::center,
                         &CoreSpectrumWave::resolution, &CoreSpectrumWave::aliasingreject, &CoreSpectrumWave::nenbw,
                         &CoreSpectrumWave::overlap>;
  static constexpr std::array kNames{"bandwidth", "rate", "center", "resolution", "aliasingreject", "nenbw", "overlap"};
};
template <> struct ColumnFields<CoreSpectrumWave, uint64_t> {
  static constexpr bool kHasColumns = true;
  using List = FieldList<&CoreSpectrumWave::timestamp, &CoreSpectrumWave::samplecount>;
  static constexpr std::array kNames{"timestamp", "samplecount"};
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

/// Whether the "wave" column of these scope waves is double precision. 16-bit and single-precision
/// samples are exact in single precision, which readers of the files expect; 32-bit integer samples are
/// not, so a chunk that holds any of them writes all its samples in double precision.
inline bool scopeSamplesNeedDouble(const SampleVector<CoreScopeWave>& waves) {
  return std::any_of(waves.begin(), waves.end(),
                     [](const CoreScopeWave& wave) { return wave.sampleFormatType() == 1; });
}

/// Calls `use` with the sample store that the wave's sample format selects; a format without a sample
/// type selects none.
template <typename Use>
void withSampleStore(const CoreScopeWave& wave, Use&& use) {
  switch (wave.sampleFormatType()) {
  case 0: use(wave.int16Samples); break;
  case 1: use(wave.int32Samples); break;
  case 2: use(wave.floatSamples); break;
  default: break;
  }
}

/// The "wave" column of a scope chunk: the samples of every wave in the order the wave holds them, one
/// wave after the other.
template <typename E>
std::vector<E> scopeSampleColumn(const SampleVector<CoreScopeWave>& waves) {
  std::size_t count = 0;
  for (const CoreScopeWave& wave : waves) withSampleStore(wave, [&](const auto& store) { count += store.size(); });
  std::vector<E> column;
  column.reserve(count);
  for (const CoreScopeWave& wave : waves) {
    withSampleStore(wave, [&](const auto& store) {
      std::transform(store.begin(), store.end(), std::back_inserter(column),
                     [](auto sample) { return static_cast<E>(sample); });
    });
  }
  return column;
}

/// Adds the named columns of every spectrum wave ("grid", "filter", "x", "y", "r"), one wave's values after
/// the other's, as the scope samples go into "wave".
inline void addSpectrumColumns(const SampleVector<CoreSpectrumWave>& waves, NamedColumns<double>& columns) {
  for (const CoreSpectrumWave& wave : waves) {
    for (const auto& [name, values] : wave.doubleColumnMap()) {
      std::vector<double>& column = columns[name];
      column.insert(column.end(), values.begin(), values.end());
    }
  }
}

}  // namespace detail

/// The node types whose chunks hold one record per sample, each record giving one value to every column:
/// the tabled records with HDF5 columns and the texts.
template <typename T>
inline constexpr bool kOneValuePerSample = anyField<T, detail::HasHdf5Column<>>() || std::is_same_v<T, CoreString>;

/// Whether chunks of node type T have any columns: only these node types and the scope and sweeper waves put
/// samples into the file.
template <typename T>
inline constexpr bool kHasColumns = kOneValuePerSample<T> || std::is_same_v<T, CoreScopeWave> ||
                                    std::is_same_v<T, CoreSpectrumWave> || std::is_same_v<T, CoreSweeperWave>;

/// The columns of element type E of a chunk of node type T (`selector` only chooses E). A sweeper chunk is
/// read from its first wave (a chunk without one gives no columns). Every wave of a spectrum chunk gives one
/// value to each of its header columns and its bins to "grid", "filter", "x", "y" and "r". Every wave of a scope chunk
/// is written: its header fields add one value to each of their columns (four to the per-channel ones) and its samples
/// follow those of the wave before in "wave", which is single precision, or double precision when the
/// chunk holds 32-bit integer samples. Node types without columns of E give an empty map.
template <typename T, typename E>
NamedColumns<E> extractColumns(const qvDataChunk<T>& chunk, E selector) {
  (void)selector;
  const SampleVector<T>& samples = chunk.samples;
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
  } else if constexpr (std::is_same_v<T, CoreScopeWave>) {
    NamedColumns<E> columns;
    if constexpr (detail::ColumnFields<T, E>::kHasColumns) {
      using Fields = detail::ColumnFields<T, E>;
      columns = detail::gatherColumns<E>(samples.data(), samples.data() + samples.size(), typename Fields::List{},
                                         Fields::kNames);
    }
    if constexpr (std::is_same_v<E, float> || std::is_same_v<E, double>) {
      if (detail::scopeSamplesNeedDouble(samples) == std::is_same_v<E, double>)
        columns.insert_or_assign("wave", detail::scopeSampleColumn<E>(samples));
    }
    return columns;
  } else if constexpr (std::is_same_v<T, CoreSpectrumWave>) {
    NamedColumns<E> columns;
    if constexpr (detail::ColumnFields<T, E>::kHasColumns) {
      using Fields = detail::ColumnFields<T, E>;
      columns = detail::gatherColumns<E>(samples.data(), samples.data() + samples.size(), typename Fields::List{},
                                         Fields::kNames);
    }
    if constexpr (std::is_same_v<E, double>) detail::addSpectrumColumns(samples, columns);
    return columns;
  } else if constexpr (detail::ColumnFields<T, E>::kHasColumns) {
    using Fields = detail::ColumnFields<T, E>;
    return detail::gatherColumns<E>(samples.data(), samples.data() + samples.size(), typename Fields::List{},
                                    Fields::kNames);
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

namespace detail {

/// One value as the HDF5 library reads it: texts as pointers to their bytes, numbers converted to E.
template <typename Element, typename V>
Element elementOf(const V& value) {
  if constexpr (std::is_same_v<Element, const char*>)
    return value.c_str();
  else
    return static_cast<Element>(value);
}

/// The buffers of the columns of element type E for one round of samples of type T (nothing for the
/// element types that T has no column of).
template <typename T, typename E, bool = ColumnFields<T, E>::kHasColumns>
struct FieldBuffers {
  void resize(std::size_t) {}
  void put(const T*, std::size_t, std::size_t) {}
};

template <typename T, typename E>
struct FieldBuffers<T, E, true> {
  using Fields = ColumnFields<T, E>;
  using Element = typename ColumnSet<E>::Element;
  static constexpr std::size_t kColumns = Fields::kNames.size();

  FieldBuffers() = default;
  FieldBuffers(const FieldBuffers&) = delete;
  FieldBuffers& operator=(const FieldBuffers&) = delete;
  ~FieldBuffers() { release(); }

  // Every value of a round is written before the buffers are read, so they are left uninitialised. They lie
  // in one block of huge pages, which the next save takes again without the faults of fresh memory.
  void resize(std::size_t count) {
    if (count <= capacity) return;
    release();
    storage = platform::HugePageAllocator<Element>().allocate(count * kColumns);
    for (std::size_t k = 0; k < kColumns; ++k) columns[k] = storage + k * count;
    capacity = count;
  }
  // The values of the `n` samples from `samples` on, to rows i, i + 1, ...: one field at a time.
  void put(const T* samples, std::size_t i, std::size_t n) { putFields(samples, i, n, typename Fields::List{}); }
  template <auto... Fs>
  void putFields(const T* samples, std::size_t i, std::size_t n, FieldList<Fs...>) {
    std::size_t k = 0;
    ((putField<Fs>(samples, n, columns[k++] + i)), ...);
  }
  template <auto F>
  static void putField(const T* samples, std::size_t n, Element* out) {
    for (std::size_t j = 0; j < n; ++j) out[j] = elementOf<Element>(samples[j].*F);
  }
  void release() {
    if (storage != nullptr) platform::HugePageAllocator<Element>().deallocate(storage, capacity * kColumns);
    storage = nullptr;
    capacity = 0;
  }

  Element* storage = nullptr;
  std::array<Element*, kColumns> columns{};
  std::size_t capacity = 0;
};

}  // namespace detail

/// The columns of every element type of a per-sample chunk, extracted together one round of samples at a
/// time into buffers that are reused from round to round: each sample is read once for all its columns.
template <typename T>
class SampleBlocks {
 public:
  explicit SampleBlocks(const SampleVector<T>& samples) : samples_(samples) { static_assert(kOneValuePerSample<T>); }
  SampleBlocks(const SampleBlocks&) = delete;
  SampleBlocks& operator=(const SampleBlocks&) = delete;

  uint64_t size() const { return samples_.size(); }
  /// Makes the buffers read hold the samples [first, first + count).
  void fill(uint64_t first, uint64_t count) {
    Slot& slot = slots_[current_];
    if (!slot.filled || first != slot.first || count != slot.count) fillSlot(current_, first, count);
  }
  /// Fills slot `slot` (0 or 1) with the samples [first, first + count) without reading from it: one thread may
  /// fill one slot while another reads the other.
  void fillSlot(std::size_t slot, uint64_t first, uint64_t count) {
    Slot& target = slots_[slot];
    target.filled = false;
    std::apply([&](auto&... buffers) { (buffers.resize(count), ...); }, target.buffers);
    // A step of samples spans about a page: its records stay in the first-level cache while each field is
    // taken out of them, and the next step's records are fetched ahead meanwhile (the processor's own
    // fetching ahead stops at the page boundary).
    constexpr std::size_t kStep = std::max<std::size_t>(4096 / sizeof(T), 1);
    const T* samples = samples_.data() + first;
    for (std::size_t i = 0; i < count; i += kStep) {
      const std::size_t ahead = std::min<std::size_t>(first + i + kStep, samples_.size());
      const auto* line = reinterpret_cast<const char*>(samples_.data() + ahead);
      const auto* aheadEnd = reinterpret_cast<const char*>(samples_.data() + std::min(ahead + kStep, samples_.size()));
      for (; line < aheadEnd; line += 64) __builtin_prefetch(line);
      const std::size_t n = std::min<std::size_t>(kStep, count - i);
      std::apply([&](auto&... buffers) { (buffers.put(samples + i, i, n), ...); }, target.buffers);
    }
    target.filled = true;
    target.first = first;
    target.count = count;
  }
  /// Makes slot `slot` the one read from.
  void read(std::size_t slot) { current_ = slot; }
  template <typename E>
  detail::FieldBuffers<T, E>& buffers() {
    return std::get<detail::FieldBuffers<T, E>>(slots_[current_].buffers);
  }

 private:
  struct Slot {
    std::tuple<detail::FieldBuffers<T, uint8_t>, detail::FieldBuffers<T, uint16_t>, detail::FieldBuffers<T, int32_t>,
               detail::FieldBuffers<T, uint32_t>, detail::FieldBuffers<T, float>, detail::FieldBuffers<T, double>,
               detail::FieldBuffers<T, std::string>, detail::FieldBuffers<T, int64_t>,
               detail::FieldBuffers<T, uint64_t>>
        buffers;
    bool filled = false;
    uint64_t first = 0;
    uint64_t count = 0;
  };

  const SampleVector<T>& samples_;
  std::array<Slot, 2> slots_;
  std::size_t current_ = 0;
};

/// The columns of element type E of a per-sample chunk, the same as `extractColumns` gives, handed out from
/// the chunk's shared `SampleBlocks`.
template <typename T, typename E>
class SampleColumnSet final : public ColumnSet<E> {
  using Fields = detail::ColumnFields<T, E>;
  static constexpr std::size_t kColumns = Fields::kNames.size();

 public:
  using Element = typename ColumnSet<E>::Element;

  explicit SampleColumnSet(SampleBlocks<T>& blocks) : blocks_(blocks) {
    static_assert(Fields::kHasColumns);
    for (std::size_t k = 0; k < kColumns; ++k) byName_[k] = k;
    std::sort(byName_.begin(), byName_.end(),
              [](std::size_t a, std::size_t b) { return std::string(Fields::kNames[a]) < Fields::kNames[b]; });
    for (std::size_t k = 0; k < kColumns; ++k) names_[k] = Fields::kNames[byName_[k]];
  }

  std::size_t size() const override { return kColumns; }
  const std::string& name(std::size_t column) const override { return names_[column]; }
  uint64_t length(std::size_t) const override { return blocks_.size(); }
  const Element* values(std::size_t column, uint64_t first, uint64_t count) override {
    blocks_.fill(first, count);
    return blocks_.template buffers<E>().columns[byName_[column]];
  }

 private:
  SampleBlocks<T>& blocks_;
  std::array<std::size_t, kColumns> byName_{};
  std::array<std::string, kColumns> names_;
};

}  // namespace vexal
