// Store for payloads that arrived split over several receives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/utilities/GrowingBytes.h"

namespace vexal::session_protocol {

/// Slots holding reassembled payloads, addressed by ids from a first id upwards; empty slots are free.
class TemporaryBuffers {
 public:
  explicit TemporaryBuffers(uint16_t firstId) : firstId_(firstId) {}
  TemporaryBuffers(const TemporaryBuffers&) = delete;
  TemporaryBuffers& operator=(const TemporaryBuffers&) = delete;

  /// Exchanges `bytes` with the lowest free slot and returns its id.
  uint16_t swapIn(GrowingBytes& bytes);
  const unsigned char* get(uint16_t id) const;
  void release(uint16_t id);
  size_t slotCount() const { return slots_.size(); }
  /// Bytes of the payloads in the slots.
  uint64_t heldBytes() const { return heldBytes_; }

 private:
  uint16_t firstId_;
  std::vector<GrowingBytes> slots_;
  uint64_t heldBytes_ = 0;
};

}  // namespace vexal::session_protocol
