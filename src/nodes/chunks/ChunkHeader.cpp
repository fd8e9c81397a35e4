/*
 * Builds chunk headers and copies them into the C struct of the API. The copy goes through fixed
 * byte offsets, so the size check guards the layout those offsets rely on. A null header writes
 * nothing, which leaves the target as the caller prepared it.
 */
#include "nodes/chunks/ChunkHeader.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>

namespace vexal {

static_assert(sizeof(QVChunkHeader) == 184, "the C chunk header is 184 bytes");

ChunkHeader::ChunkHeader(uint64_t timestamp, std::string&& name)
    : system_time(static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count())),
      created_timestamp(timestamp),
      changed_timestamp(timestamp),
      flags(0x38),
      history_name(std::move(name)) {}

// With mask 0x0C and value 2 the shift is 2, so the bits become 0x08. Bits of the value that fall
// outside the mask are dropped.
void ChunkHeader::setModuleFlagsField(uint32_t mask, uint32_t value) {
  // A zero mask would give a shift of 32, which is undefined for a 32-bit value.
  if (mask == 0) return;
  const int shift = std::countr_zero(mask);
  module_flags = (module_flags & ~mask) | ((value << shift) & mask);
}

namespace {
// The type of the header field decides how many bytes are written, so changing a field's type also
// changes what lands in the C struct.
template <typename T>
void put(uint8_t* base, std::size_t offset, T value) {
  std::memcpy(base + offset, &value, sizeof(T));
}
}  // namespace

void fillApiChunkHeader(QVChunkHeader& target, const std::shared_ptr<ChunkHeader>& header) {
  if (!header) return;
  const ChunkHeader& h = *header;
  auto* b = reinterpret_cast<uint8_t*>(&target);
  put(b, 0, h.system_time);
  put(b, 8, h.created_timestamp);
  put(b, 16, h.changed_timestamp);
  put(b, 24, h.flags);
  put(b, 28, h.module_flags);
  put(b, 32, h.history_status);
  put(b, 40, h.chunk_size_bytes);
  put(b, 48, h.trigger_number);
  char* name = reinterpret_cast<char*>(b + 56);
  // The name occupies bytes 56 to 87; a longer name is cut to 31 characters so the terminator
  // fits.
  std::memset(name, 0, 32);
  std::memcpy(name, h.history_name.data(), std::min<std::size_t>(h.history_name.size(), 31));
  name[31] = '\0';
  put(b, 88, h.history_group_index);
  put(b, 92, h.history_color);
  put(b, 96, h.history_active_row);
  put(b, 100, h.grid_rows);
  put(b, 104, h.grid_columns);
  put(b, 108, h.grid_mode);
  put(b, 112, h.grid_operation);
  put(b, 116, h.grid_direction);
  put(b, 120, h.grid_repetitions);
  put(b, 128, h.grid_col_delta);
  put(b, 136, h.grid_col_offset);
  put(b, 144, h.grid_row_delta);
  put(b, 152, h.grid_row_offset);
  put(b, 160, h.grid_bandwidth);
  put(b, 168, h.grid_center);
  put(b, 176, h.grid_nenbw);
}

void clearApiChunkHeader(QVChunkHeader& target) { std::memset(&target, 0, sizeof(target)); }

}  // namespace vexal
