// One grid row of one node path for one trigger: column time stamps and one value row per signal.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "acquisition/SpectrumJob.h"

namespace vexal {

/// The row that a `DataResampler` fills: made fresh per trigger and node path, every column empty
/// (time stamp 0, NaN values) until the resampler assigns it.
struct NodeTrigMetaData {
  NodeTrigMetaData(uint64_t signalCount, uint64_t cols)
      : timestamps(cols, 0),
        values(signalCount, std::vector<double>(cols, std::numeric_limits<double>::quiet_NaN())) {}

  std::vector<uint64_t> timestamps;
  /// Row k holds the signal of the resampler's `signalIndices`[k].
  std::vector<std::vector<double>> values;
  /// Cleared when the row was resampled rather than assigned exactly.
  bool onGrid = true;
  /// The row belongs to a trigger that is still being recorded.
  bool preview = false;
  /// Samples found (exact assignment) or columns assigned (general resampling).
  uint64_t sampleCount = 0;
  /// The spectra to take of this row, by signal name.
  std::map<std::string, SpectrumJob> spectra;
};

}  // namespace vexal
