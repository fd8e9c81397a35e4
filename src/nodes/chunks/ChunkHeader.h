// The descriptive record of a chunk that modules fill and every writer exports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvAPI.h"

namespace vexal {

/// Creation and change times, flags, history entry, trigger number and grid settings of one chunk.
struct ChunkHeader {
  static constexpr uint32_t kFinished = 0x1;
  static constexpr uint32_t kHeaderValid = 0x8;

  ChunkHeader() = default;
  /// A named result header: `system_time` now, both device times `timestamp`, `flags` 0x38.
  ChunkHeader(uint64_t timestamp, std::string&& name);

  bool isFinished() const { return (flags & kFinished) != 0; }
  bool headerValid() const { return (flags & kHeaderValid) != 0; }
  void setFlag(uint32_t mask, bool on) { flags = on ? (flags | mask) : (flags & ~mask); }
  /// Writes `value` into the bits of `module_flags` that `mask` selects, aligned to the mask's lowest bit.
  void setModuleFlagsField(uint32_t mask, uint32_t value);

  uint64_t system_time = 0;
  uint64_t created_timestamp = 0;
  uint64_t changed_timestamp = 0;
  uint32_t flags = 0;
  uint32_t module_flags = 0;
  uint64_t chunk_size_bytes = 0;
  std::string history_name;
  uint32_t history_status = 0;
  uint32_t history_group_index = 0;
  uint32_t history_color = 0;
  uint32_t history_active_row = 0;
  uint64_t trigger_number = 0;
  uint32_t grid_rows = 0;
  uint32_t grid_columns = 0;
  uint32_t grid_reserved = 0;
  uint32_t grid_mode = 0;
  uint32_t grid_operation = 0;
  uint32_t grid_direction = 0;
  uint32_t grid_repetitions = 0;
  double grid_col_delta = 0.0;
  double grid_col_offset = 0.0;
  double grid_row_delta = 0.0;
  double grid_row_offset = 0.0;
  double grid_bandwidth = 0.0;
  double grid_center = 0.0;
  double grid_nenbw = 0.0;
};

/// Writes the 184-byte C chunk header; the caller zero-fills it first (`clearApiChunkHeader`).
void fillApiChunkHeader(QVChunkHeader& target, const std::shared_ptr<ChunkHeader>& header);
void clearApiChunkHeader(QVChunkHeader& target);

}  // namespace vexal
