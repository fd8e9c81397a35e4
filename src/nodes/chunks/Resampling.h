// Member body of qvData<T> that resamples a source node onto one row of a time grid, with the
// per-type rules for interpolating and averaging. Included only by the files that instantiate qvData<T>.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "nodes/NodeTraits.h"
#include "nodes/chunks/ChunkMetaData.h"
#include "nodes/qvData.h"
#include "nodes/records/RecordFields.h"

namespace vexal {

namespace detail {

/// Selects the fields that resampling interpolates and averages: the floating-point fields.
struct AveragedField {
  template <typename Field>
  constexpr bool operator()(const Field&) const {
    return std::is_floating_point_v<typename Field::WireType>;
  }
};

template <typename T>
inline constexpr bool kAveraging = anyField<T, AveragedField>();
// `CoreInteger` has no averaged field but is still interpolated, with its own rounding in the
// resampling below.
template <typename T>
inline constexpr bool kInterpolating = kAveraging<T> || std::is_same_v<T, CoreInteger>;

/// Applies `f(field of a, field of b)` to every averaged field.
template <typename T, typename F>
void forEachField(T& a, const T& b, F&& f) {
  forEachFieldAt<T>([&](auto position) {
    constexpr const auto& field = fieldAt<T, decltype(position)::value>;
    // Fields that are not averaged keep the value already in `a`, so a mean takes them from its
    // first sample.
    if constexpr (AveragedField{}(field)) f(a.*field.member, b.*field.member);
  });
}

/// Running mean of the samples of one oversampled column.
template <typename T>
class ColumnMean {
 public:
  // The old mean stays in place until the next `add` overwrites it, so `value()` means something
  // only after an `add`.
  void reset() { count_ = 0; }
  void add(const T& sample) {
    if constexpr (kAveraging<T>) {
      if (count_ == 0) {
        mean_ = sample;
      } else {
        // The mean is updated without keeping a sum: with two samples averaging 4, a third of 7
        // gives 4 * 2/3 + 7 * 1/3 = 5.
        const double k = 1.0 / static_cast<double>(count_ + 1);
        const double kept = static_cast<double>(count_) * k;
        forEachField(mean_, sample, [&](double& m, double s) { m = kept * m + k * s; });
      }
    } else {
      (void)sample;
    }
    ++count_;
  }
  const T& value() const { return mean_; }

 private:
  uint64_t count_ = 0;
  T mean_{};
};

// Mirrors the column for direction 1, and on odd rows for direction 2. In a row of 5, column 1
// then lands in cell 3. `column` must be below `cols`, or the subtraction wraps.
inline uint64_t gridPosition(uint64_t column, uint64_t cols, uint64_t row, uint32_t direction) {
  const bool reverse = direction == 1 || (direction == 2 && row % 2 == 1);
  return reverse ? cols - 1 - column : column;
}

}  // namespace detail

// Fills one row of the last chunk and returns true when it started a new grid chunk. A source
// whose samples already sit on the grid is assigned directly; any other is walked column by
// column, taking the mean, an interpolation or the nearest sample.
template <typename T>
bool qvData<T>::makeDataChunkResampled(const qvNode* source, ChunkMetaData& meta, uint64_t gridStart, uint64_t step,
                                       uint64_t triggerTimestamp, uint64_t cols, uint32_t mode, uint32_t operation,
                                       bool newChunk, uint64_t row, uint64_t rows, uint32_t direction) {
  if constexpr (std::is_same_v<T, std::string>) {
    return false;
  } else {
    using Traits = detail::SampleTraits<T>;
    // Refused before anything changes: each would otherwise address memory outside the grid or the source.
    const auto* typed = dynamic_cast<const qvData<T>*>(source);
    if (!typed) VEXAL_THROW(QVAPIException("Resampling needs a source node of the same type."));
    if (step == 0) VEXAL_THROW(QVAPIException("Resampling needs a grid step of at least one tick."));
    if (row >= rows)
      VEXAL_THROW(QVAPIException("Grid row " + std::to_string(row) + " is outside the " + std::to_string(rows) +
                                 " rows of the grid."));
    uint64_t cells = 0;
    // The overflow test comes first because the product is meaningful only when it fits.
    if (__builtin_mul_overflow(cols, rows, &cells) || cells > typename std::vector<T>::size_type(-1) / 2)
      VEXAL_THROW(
          QVAPIException("A grid of " + std::to_string(cols) + " x " + std::to_string(rows) + " cells is too large."));

    bool started = false;
    // Counts belong to a grid with a given number of cells, so a different number starts a new
    // chunk with fresh counts.
    if (chunks_.empty() || newChunk || meta.cellCounts.size() != cells) {
      chunks_.push_back(std::make_shared<Chunk>());
      meta.cellCounts.clear();
      meta.rowData.clear();
      meta.maxCellCount = 0;
      started = true;
    }
    // On a continued grid this keeps the existing counts, which the averaging across triggers
    // needs.
    meta.cellCounts.resize(cells, 0);
    meta.rowData.resize(rows, 0);
    Chunk& grid = *chunks_.back();
    grid.samples.resize(cells);
    grid.setTrigger(triggerTimestamp);

    const uint64_t rowBase = row * cols;
    // Operation 0 replaces the cell; any other averages with the count as weight. A cell holding
    // 10 with count 1 that gets 20 becomes 15, and its count becomes 2.
    auto assign = [&](uint64_t column, const T& value) {
      const uint64_t cell = rowBase + detail::gridPosition(column, cols, row, direction);
      uint32_t& count = meta.cellCounts[cell];
      T& target = grid.samples[cell];
      if (operation == 0) {
        target = value;
      } else if constexpr (detail::kAveraging<T>) {
        if (count == 0) {
          target = value;
        } else {
          const double k = 1.0 / (static_cast<double>(count) + 1.0);
          const double kept = static_cast<double>(count) * k;
          detail::forEachField(target, value,
                               [&](double& cellField, double v) { cellField = kept * cellField + k * v; });
        }
      }
      ++count;
      meta.maxCellCount = std::max(meta.maxCellCount, count);
    };
    auto stamp = [](const T& s) { return Traits::timestamp(s); };
    auto stampedAt = [](T value, uint64_t ts) {
      Traits::setTimestamp(value, ts);
      return value;
    };

    // The direct path needs equal steps and a last time stamp a whole number of steps from the
    // grid start: start 100, step 10 and last 150 qualify, 155 does not.
    const bool onGrid = step == typed->lastChunkMinDelta() && (typed->lastChunkTimestamp() - gridStart) % step == 0;
    if (onGrid) {
      VEXAL_LOG(status) << "Ultra fast grid assignment possible";
      const uint64_t end = gridStart + cols * step;
      uint64_t column = 0;
      uint64_t columnTime = gridStart;
      for (const auto& sourceChunk : typed->chunks_) {
        const auto& samples = sourceChunk->samples;
        // The binary searches rely on samples being in time order within a chunk.
        auto lo =
            std::partition_point(samples.begin(), samples.end(), [&](const T& s) { return stamp(s) < gridStart; });
        auto hi = std::partition_point(lo, samples.end(), [&](const T& s) { return stamp(s) < end; });
        for (; lo != hi; ++lo) {
          // Columns without a sample are skipped and stay unassigned: with start 100 and step 10,
          // samples at 100 and 130 fill columns 0 and 3.
          while (column < cols && columnTime < stamp(*lo)) {
            ++column;
            if (column < cols) columnTime = gridStart + column * step;
          }
          // A source finer than its last chunk's step can run out of columns: the rest has no place in the row.
          if (column >= cols) return started;
          assign(column, *lo);
          ++column;
          columnTime = gridStart + column * step;
        }
      }
      return started;
    }

    const uint64_t halfStep = step / 2;
    // The window begins half a step early so that the first column can average around its time:
    // start 100, step 10 and 4 columns give 95 to 135. A start too close to zero is used as is,
    // since the subtraction would wrap.
    const uint64_t windowStart = gridStart < halfStep ? gridStart : gridStart - halfStep;
    const uint64_t windowEnd = windowStart + cols * step;
    uint64_t column = 0;
    const T* previous = nullptr;
    // Smallest distance between neighbouring samples used so far, kept across chunks as the
    // measure for detecting loss.
    std::optional<uint64_t> smallestGap;
    detail::ColumnMean<T> mean;

    for (const auto& sourceChunk : typed->chunks_) {
      const auto& samples = sourceChunk->samples;
      auto lo =
          std::partition_point(samples.begin(), samples.end(), [&](const T& s) { return stamp(s) < windowStart; });
      auto hi = std::partition_point(lo, samples.end(), [&](const T& s) { return stamp(s) < windowEnd; });
      // One more sample on each side of the window is taken in where the chunk has it, so the edge
      // columns have neighbours to interpolate between.
      if (lo != samples.begin() && lo != samples.end()) --lo;
      if (hi != samples.begin() && hi != samples.end()) ++hi;

      // Each pass handles one column. `lo` only moves forward, and `column` and `previous` live
      // outside the chunk loop, so a column can begin in one chunk and finish in the next.
      while (true) {
        if (column >= cols) return started;
        const uint64_t columnTime = gridStart + column * step;
        uint64_t consumed = 0;
        bool oversampled = false;
        mean.reset();
        auto next = samples.end();
        while (lo != hi) {
          if (stamp(*lo) > columnTime) {
            next = lo;
            break;
          }
          // After three samples within one column, those from half a step before its time are
          // averaged. With step 100, samples every 10 and a column at 200, this adds 150 to 200.
          if (consumed >= 3 && stamp(*lo) + halfStep >= columnTime) {
            mean.add(*lo);
            oversampled = true;
          }
          previous = &*lo;
          ++consumed;
          ++lo;
        }
        if (next == samples.end()) {
          if (samples.empty()) break;
          if (lo != samples.begin()) {
            // A chunk that ends before the window still supplies its last sample as the left
            // neighbour.
            if (!previous && lo == samples.end()) previous = &samples.back();
            break;  // the same column continues in the next chunk
          }
          if (!previous) break;
          next = samples.begin();  // the whole chunk lies after the window: its first sample closes the gap
        }

        // A column with no sample at or before its time stays a hole.
        if (previous && stamp(*previous) <= columnTime) {
          const uint64_t gap = stamp(*next) - stamp(*previous);
          // With a smallest gap of 10, a distance of 19 is still bridged, while 20 counts as loss.
          if (smallestGap && gap >= 2 * *smallestGap) {
            // Samples were lost between the two: the column stays a hole.
            smallestGap = std::min(*smallestGap, gap);
          } else {
            if (oversampled) {
              // Adds the samples of the half step after the column's time, 210 to 240 in the
              // example above, without moving `lo`, so the next column sees them again.
              for (auto it = next; it != hi && stamp(*it) < columnTime + halfStep; ++it) mean.add(*it);
              if constexpr (detail::kAveraging<T>)
                assign(column, stampedAt(mean.value(), columnTime));
              else
                assign(column, stampedAt(T{}, columnTime));
            } else if constexpr (detail::kInterpolating<T>) {
              const uint64_t offset = columnTime - stamp(*previous);
              T value = *previous;
              if (mode == 2) {
                // Two samples with the same time stamp would divide by zero; the earlier one is
                // used instead.
                if (gap != 0) {
                  if constexpr (std::is_same_v<T, CoreInteger>) {
                    const float delta = static_cast<float>(next->value - previous->value) *
                                        (static_cast<float>(static_cast<int64_t>(offset)) /
                                         static_cast<float>(static_cast<int64_t>(gap)));
                    // Rounds halves away from zero: halfway from 10 to 13 the change of 1.5
                    // becomes 2 and gives 12, and a change of -1.5 becomes -2.
                    value.value = previous->value + static_cast<int64_t>(delta >= 0 ? std::trunc(delta + 0.5f)
                                                                                    : std::trunc(delta - 0.5f));
                  } else {
                    const double ratio = static_cast<double>(static_cast<int64_t>(offset)) /
                                         static_cast<double>(static_cast<int64_t>(gap));
                    detail::forEachField(value, *next, [&](double& p, double n) { p = p + (n - p) * ratio; });
                  }
                }
              } else if (static_cast<int64_t>(offset) > static_cast<int64_t>(gap / 2)) {
                value = *next;
              }
              assign(column, stampedAt(std::move(value), columnTime));
            } else {
              // Types that cannot be interpolated hold the previous sample, which keeps its own
              // time stamp instead of the column's.
              assign(column, *previous);
            }
            smallestGap = smallestGap ? std::min(*smallestGap, gap) : gap;
          }
        }
        // Reached for holes too, so a lost stretch does not stall the row.
        ++column;
      }
    }
    return started;
  }
}

}  // namespace vexal
