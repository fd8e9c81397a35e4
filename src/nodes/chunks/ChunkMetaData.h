// What a caller keeps per node path about the grid chunk that resampling fills.
#pragma once

#include <cstdint>
#include <vector>

namespace vexal {

/// The per-cell assignment counts of a grid chunk, so repeated triggers can replace or average.
struct ChunkMetaData {
  /// One count per grid cell, row-major like the cells.
  std::vector<uint32_t> cellCounts;
  /// One entry per grid row; sized and emptied with the grid, not otherwise used by resampling.
  std::vector<uint64_t> rowData;
  /// The largest entry of `cellCounts` since the grid chunk started.
  uint32_t maxCellCount = 0;
};

}  // namespace vexal
