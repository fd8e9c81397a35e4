// The arithmetic of trigger processing: continuous trigger spacing, grid offsets, and how many
// triggers one processing pass may take.
#pragma once

#include <cstdint>

#include "foundation/utilities/NumericHelpers.h"

namespace vexal {

/// Ticks between two continuous triggers for a window of `duration` s over `cols` columns at
/// `timeBase` s per tick. Overlapped spectra start a window every `bufferTime` s; otherwise windows
/// follow each other.
uint64_t continuousStep(double duration, uint64_t cols, double timeBase, double bufferTime, bool overlappedSpectra);

/// Where a trigger's grid starts relative to the trigger, in ticks: `delayColumns` columns of
/// `ticksPerColumn`, rounded to whole columns in exact mode (4), truncated otherwise.
int64_t gridOffset(int32_t gridMode, uint64_t ticksPerColumn, double delayColumns);

/// The most triggers one pass processes: the nominal count of a history scaled by the load factor,
/// at least 5.
uint64_t eventLimit(uint64_t rows, uint64_t repetitions, uint64_t historyLength, double loadFactor);

/// The load factor after a pass of `passMs` milliseconds: slow passes shrink it (to 0.001 at least),
/// fast ones let it grow back to 1.
double nextLoadFactor(double loadFactor, int64_t passMs);

}  // namespace vexal
