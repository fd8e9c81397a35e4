// Continuous trigger spacing, grid offsets and the per-pass trigger limit.
#include "acquisition/TriggerSchedule.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vexal {

// Works out how far apart continuous triggers lie, where a grid starts relative to its trigger,
// and how many triggers one pass may handle. The functions keep no state; the caller carries the
// load factor from pass to pass.
uint64_t continuousStep(double duration, uint64_t cols, double timeBase, double bufferTime, bool overlappedSpectra) {
  // Without a device clock there is no tick to count in.
  if (!(timeBase > 0) || cols == 0) return 0;
  const int64_t k = doubleToInt64(duration / (static_cast<double>(cols) * timeBase) + 0.5);
  if (k <= 0) return 0;
  // Overlapping spectra advance by the buffer time, at least one column; otherwise by a whole row.
  const int64_t m = overlappedSpectra
                        ? std::max<int64_t>(doubleToInt64(bufferTime / (static_cast<double>(k) * timeBase) + 0.5), 1)
                        : static_cast<int64_t>(cols);
  return static_cast<uint64_t>(m) * static_cast<uint64_t>(k);
}

int64_t gridOffset(int32_t gridMode, uint64_t ticksPerColumn, double delayColumns) {
  const auto e = static_cast<int64_t>(ticksPerColumn);
  // Mode 4 moves by whole columns: 10 ticks and a delay of 2.6 give 30.
  if (gridMode == 4) return e * static_cast<int64_t>(std::round(delayColumns));
  return doubleToInt64(static_cast<double>(e) * delayColumns);
}

uint64_t eventLimit(uint64_t rows, uint64_t repetitions, uint64_t historyLength, double loadFactor) {
  const double nominal = static_cast<double>(std::max<uint64_t>(rows, 1)) *
                         static_cast<double>(std::max<uint64_t>(repetitions, 1)) * static_cast<double>(historyLength) *
                         loadFactor;
  // The floor of 5 keeps triggers flowing even at the smallest load factor.
  return std::max<uint64_t>(5, static_cast<uint64_t>(std::max(nominal, 0.0)));
}

double nextLoadFactor(double loadFactor, int64_t passMs) {
  // Aims at 50 ms: a 200 ms pass quarters the factor.
  if (passMs > 100) return std::max(0.001, loadFactor * 50.0 / static_cast<double>(passMs));
  if (passMs < 50) return std::min(1.0, loadFactor * 1.1);
  return loadFactor;
}

}  // namespace vexal
