#include "acquisition/DataResampler.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/logging/Logging.h"
#include "nodes/NodeTraits.h"
#include "nodes/qvData.h"
#include "nodes/records/SelectSignal.h"

namespace vexal {

namespace {

// Types whose nodes the resampler leaves alone: the raw device vectors and the untimed values.
template <typename T>
inline constexpr bool kSkipped = kIsDeviceVector<T> || std::is_same_v<T, uint64_t> || std::is_same_v<T, std::string>;

// Types with numbered signals; every other visited type gives NaN values at normal time stamps.
template <typename T>
inline constexpr bool kHasSignals = requires(const T& s) {
  selectSignal(s, uint64_t{0});
};

template <typename T>
inline constexpr bool kCapturesFrequency = std::is_same_v<T, CoreDemodSample> || std::is_same_v<T, CoreImpedanceSample>;

template <typename T>
uint64_t stampOf(const T& s) {
  return detail::SampleTraits<T>::timestamp(s);
}

template <typename T>
double valueOf(const T& s, int64_t index) {
  if constexpr (kHasSignals<T>)
    return selectSignal(s, static_cast<uint64_t>(index));
  else
    return std::numeric_limits<double>::quiet_NaN();
}

// Samples per block of exact assignment: read twice, a block stays in the first-level cache.
constexpr size_t kExactBlock = 64;

// Calls `f` with the signal index, as a compile-time constant for the usual indices, so that a loop
// in `f` reads its field directly instead of choosing the field for every sample.
template <typename F>
void withConstantIndex(int64_t index, F&& f) {
  switch (index) {
  case 0: return f(std::integral_constant<int64_t, 0>{});
  case 1: return f(std::integral_constant<int64_t, 1>{});
  case 2: return f(std::integral_constant<int64_t, 2>{});
  case 3: return f(std::integral_constant<int64_t, 3>{});
  case 4: return f(std::integral_constant<int64_t, 4>{});
  case 5: return f(std::integral_constant<int64_t, 5>{});
  default: return f(index);
  }
}

// The first sample at or after `bound` from `from` on; time stamps compare by their signed
// difference, so a row across the counter's wrap still finds its samples.
template <typename T>
size_t firstAtOrAfter(const SampleVector<T>& samples, size_t from, uint64_t bound) {
  auto it = std::partition_point(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end(),
                                 [bound](const T& s) { return static_cast<int64_t>(stampOf(s) - bound) < 0; });
  return static_cast<size_t>(it - samples.begin());
}

/// One visit's work on one node of type T.
template <typename T>
class RowBuilder {
 public:
  RowBuilder(const DataResampler& r, const qvData<T>& node)
      : r_(r),
        node_(node),
        row_(*r.target),
        indices_(*r.signalIndices) {}

  bool onLattice() const {
    if (node_.empty()) return false;
    for (const auto& chunk : node_.chunks())
      if (chunk->rateChange()) return false;
    return node_.chunks().back()->minDelta() == r_.step && (node_.lastChunkTimestamp() - r_.start) % r_.step == 0;
  }

  // Copies each sample in the window to the first free column at or after its time stamp.
  void assignExactly() {
    // Locals, not the resampler's fields: a time stamp stored into the row could otherwise change
    // them as far as the compiler knows, and every sample would load them again.
    const uint64_t start = r_.start;
    const uint64_t step = r_.step;
    const uint64_t cols = r_.cols;
    uint64_t i = 0;
    uint64_t g = start;
    uint64_t found = 0;
    const uint64_t end = start + cols * step;
    uint64_t* const stamps = row_.timestamps.data();
    for (const auto& chunk : node_.chunks()) {
      const auto& samples = chunk->samples;
      const size_t b = firstAtOrAfter(samples, 0, start);
      const size_t e = firstAtOrAfter(samples, b, end);
      found += e - b;
      // Block by block, the columns and time stamps first, then the values signal by signal: the
      // loops over the samples stay free of the choice of signal, and a block read a second time
      // is still in the cache.
      bool full = false;
      for (size_t blockStart = b; blockStart < e && !full; blockStart += kExactBlock) {
        const size_t blockEnd = std::min(e, blockStart + kExactBlock);
        const uint64_t firstI = i;
        const uint64_t firstG = g;
        uint64_t firstColumn = 0;
        bool consecutive = true;
        size_t last = blockStart;
        for (; last < blockEnd; ++last) {
          const uint64_t ts = stampOf(samples[last]);
          while (i < cols && g < ts) g = start + ++i * step;
          if (i >= cols) {
            VEXAL_LOG(error) << "Out of bound access in exact mode due to sudden step size change. "
                             << "This should never happen as the chunk should be removed in this case.";
            full = true;
            break;
          }
          if (last == blockStart)
            firstColumn = i;
          else if (i != firstColumn + (last - blockStart))
            consecutive = false;
          stamps[i] = ts;
          g = start + ++i * step;
        }
        const T* const from = samples.data() + blockStart;
        const size_t count = last - blockStart;
        if (consecutive) {
          // Samples on consecutive columns, the usual case on the lattice.
          for (size_t k = 0; k < indices_.size(); ++k) {
            double* const to = row_.values[k].data() + firstColumn;
            withConstantIndex(indices_[k], [&](auto index) {
              for (size_t n = 0; n < count; ++n) to[n] = valueOf(from[n], index);
            });
          }
          continue;
        }
        // A sample missing in between: the same walk again, now writing the values.
        i = firstI;
        g = firstG;
        for (size_t n = 0; n < count; ++n) {
          const uint64_t ts = stampOf(from[n]);
          while (i < cols && g < ts) g = start + ++i * step;
          for (size_t k = 0; k < indices_.size(); ++k) row_.values[k][i] = valueOf(from[n], indices_[k]);
          g = start + ++i * step;
        }
      }
    }
    row_.preview = r_.preview;
    row_.sampleCount = found;
    if (!r_.preview && found != r_.cols) {
      VEXAL_LOG(warning) << "Missed samples in on grid sampling. Number of samples: " << found << ", cols: " << r_.cols;
    }
  }

  void resample() {
    row_.onGrid = false;
    const uint64_t h = r_.step / 2;
    const uint64_t w0 = r_.start < h ? r_.start : r_.start - h;
    const uint64_t w1 = w0 + r_.cols * r_.step;
    for (const auto& chunk : node_.chunks()) {
      if (j_ >= r_.cols) break;
      const auto& samples = chunk->samples;
      const size_t size = samples.size();
      size_t b = firstAtOrAfter(samples, 0, w0);
      if (b != 0 && b != size) --b;
      size_t e = firstAtOrAfter(samples, b, w1);
      if (e != 0 && e != size) ++e;
      uint64_t losses = 0;
      size_t pos = b;
      while (j_ < r_.cols) {
        const uint64_t E = r_.start + j_ * r_.step;
        std::vector<double> acc(indices_.size(), 0.0);
        uint64_t scanned = 0;
        uint64_t averaged = 0;
        bool started = false;
        const T* next = nullptr;
        for (; pos < e; ++pos) {
          const T& s = samples[pos];
          const uint64_t ts = stampOf(s);
          if (ts > E) {
            next = &s;
            break;
          }
          if (scanned >= 3 && ts + h >= E) {
            if (averaged == 0) row_.timestamps[j_] = ts;
            for (size_t k = 0; k < indices_.size(); ++k) acc[k] += valueOf(s, indices_[k]);
            ++averaged;
            started = true;
          }
          previous_ = &s;
          ++scanned;
        }
        if (!next) {
          // The range is used up: only a chunk that starts after the window still brackets the column.
          if (size == 0) break;
          if (b == 0 && b == e && previous_) {
            next = &samples.front();
          } else {
            if (!previous_ && e == size) previous_ = &samples.back();
            break;
          }
        }
        decide(E, h, *next, samples, pos, e, acc, averaged, started, losses);
        ++j_;
      }
      if (losses > 0) {
        VEXAL_LOG(debug) << "DataResampler detected sample loss " << losses << " times.";
      }
    }
    row_.preview = r_.preview;
    row_.sampleCount = assigned_;
  }

  // The walk from the oldest chunk: the first one holding a sample gives its last sample's frequency.
  void captureFrequency() const {
    if (!r_.frequencyOut) return;
    for (const auto& chunk : node_.chunks()) {
      if (chunk->samples.empty()) continue;
      *r_.frequencyOut = chunk->samples.back().frequency;
      return;
    }
  }

 private:
  void decide(uint64_t E, uint64_t h, const T& n, const SampleVector<T>& samples, size_t pos, size_t e,
              std::vector<double>& acc, uint64_t averaged, bool started, uint64_t& losses) {
    if (!previous_ || stampOf(*previous_) > E) return;
    const T& p = *previous_;
    const uint64_t gap = stampOf(n) - stampOf(p);
    if (smallestGap_ && gap >= 2 * *smallestGap_) {
      ++losses;
      return;
    }
    if (started) {
      for (size_t s = pos; s < e && stampOf(samples[s]) < E + h; ++s) {
        for (size_t k = 0; k < indices_.size(); ++k) acc[k] += valueOf(samples[s], indices_[k]);
        ++averaged;
      }
      for (size_t k = 0; k < indices_.size(); ++k) row_.values[k][j_] = acc[k] / static_cast<double>(averaged);
    } else {
      const auto sinceP = static_cast<int64_t>(E - stampOf(p));
      const bool linear = r_.mode == 2 || r_.mode == 4;
      for (size_t k = 0; k < indices_.size(); ++k) {
        double v = valueOf(p, indices_[k]);
        if (linear) {
          if (gap != 0) {
            const double f = static_cast<double>(sinceP) / static_cast<double>(static_cast<int64_t>(gap));
            v = v + (valueOf(n, indices_[k]) - v) * f;
          }
        } else if (sinceP > static_cast<int64_t>(gap / 2)) {
          v = valueOf(n, indices_[k]);
        }
        row_.values[k][j_] = v;
      }
      row_.timestamps[j_] = E;
    }
    ++assigned_;
    smallestGap_ = smallestGap_ ? std::min(*smallestGap_, gap) : gap;
  }

  const DataResampler& r_;
  const qvData<T>& node_;
  NodeTrigMetaData& row_;
  const std::vector<int64_t>& indices_;
  // State that runs on across chunks in general resampling.
  uint64_t j_ = 0;
  uint64_t assigned_ = 0;
  const T* previous_ = nullptr;
  std::optional<uint64_t> smallestGap_;
  // The column of each sample of a chunk in exact assignment.
  std::vector<uint64_t> columns_;
};

}  // namespace

template <typename T>
void DataResampler::visitData(const qvData<T>& node) {
  if constexpr (!kSkipped<T>) {
    // Without a step there is no grid to put samples on; the row stays as it was made.
    if (step == 0) return;
    RowBuilder<T> builder(*this, node);
    if (builder.onLattice())
      builder.assignExactly();
    else
      builder.resample();
    if constexpr (kCapturesFrequency<T>) builder.captureFrequency();
  }
}

#define VEXAL_RESAMPLER_INSTANCE(T, ...) template void DataResampler::visitData(const qvData<T>&);
VEXAL_NODE_TYPES(VEXAL_RESAMPLER_INSTANCE)
#undef VEXAL_RESAMPLER_INSTANCE

}  // namespace vexal
