#include "awg/backend/AsmTexts.h"

#include <functional>
#include <limits>
#include <stdexcept>

namespace vexal::awg {

AsmTexts::AsmTexts() : texts_(1), slots_(64) {}

TextId AsmTexts::intern(std::string_view text) {
  if (text.empty()) return {};
  const auto hash = static_cast<uint32_t>(std::hash<std::string_view>()(text));
  const size_t mask = slots_.size() - 1;
  size_t slot = hash & mask;
  for (; slots_[slot].id != 0; slot = (slot + 1) & mask)
    if (slots_[slot].hash == hash && texts_[slots_[slot].id] == text) return TextId{slots_[slot].id};
  if (texts_.size() == std::numeric_limits<uint32_t>::max()) throw std::length_error("too many texts in one program");
  const auto id = static_cast<uint32_t>(texts_.size());
  texts_.emplace_back(text);
  slots_[slot] = {id, hash};
  // At most half the places are taken, so that probes stay short.
  if (2 * texts_.size() > slots_.size()) grow();
  return TextId{id};
}

void AsmTexts::grow() {
  std::vector<Slot> slots(2 * slots_.size());
  const size_t mask = slots.size() - 1;
  for (const Slot& taken : slots_) {
    if (taken.id == 0) continue;
    size_t slot = taken.hash & mask;
    while (slots[slot].id != 0) slot = (slot + 1) & mask;
    slots[slot] = taken;
  }
  slots_ = std::move(slots);
}

}  // namespace vexal::awg
