/*
 * Keeps payloads in reusable slots and hands out 16-bit ids, each the first id plus the slot's
 * index. A running byte total follows fills and releases.
 */
#include "connection/binmsg/framing/TemporaryBuffers.h"

#include "foundation/Exceptions.h"

namespace vexal::session_protocol {

namespace {
// The pool keeps this many slots when they are released, so that their capacity is reused.
constexpr size_t keptSlots = 4;
}  // namespace

uint16_t TemporaryBuffers::swapIn(GrowingBytes& bytes) {
  for (size_t index = 0; index < slots_.size(); ++index) {
    if (slots_[index].empty()) {
      slots_[index].swap(bytes);
      heldBytes_ += slots_[index].size();
      return static_cast<uint16_t>(firstId_ + index);
    }
  }
  // With a first id of 0x8000, 0x8000 slots still fit; one more would need id 0x10000.
  if (firstId_ + slots_.size() > 0xFFFF) VEXAL_THROW(QVIOInternalException("Temporary buffer id is too large."));
  slots_.emplace_back();
  slots_.back().swap(bytes);
  heldBytes_ += slots_.back().size();
  return static_cast<uint16_t>(firstId_ + slots_.size() - 1);
}

const unsigned char* TemporaryBuffers::get(uint16_t id) const {
  return slots_.at(static_cast<size_t>(id - firstId_)).data();
}

void TemporaryBuffers::release(uint16_t id) {
  if (id < firstId_ || static_cast<size_t>(id - firstId_) >= slots_.size()) return;
  // The size is subtracted before the clear resets it. Afterwards only trailing empty slots go, so
  // ids in use keep their index.
  heldBytes_ -= slots_[id - firstId_].size();
  slots_[id - firstId_].clear();
  while (slots_.size() > keptSlots && slots_.back().empty()) slots_.pop_back();
}

}  // namespace vexal::session_protocol
