#include "awg/backend/AsmTexts.h"

#include <functional>
#include <limits>
#include <stdexcept>

namespace vexal::awg {

AsmTexts::AsmTexts() : texts_(1), hashes_(1, 0), slots_(64, 0) {}

TextId AsmTexts::intern(std::string_view text) {
  if (text.empty()) return {};
  const size_t hash = std::hash<std::string_view>()(text);
  const size_t mask = slots_.size() - 1;
  size_t slot = hash & mask;
  for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const uint32_t id = slots_[slot];
    if (hashes_[id] == hash && texts_[id] == text) return TextId{id};
  }
  if (texts_.size() == std::numeric_limits<uint32_t>::max()) throw std::length_error("too many texts in one program");
  const auto id = static_cast<uint32_t>(texts_.size());
  texts_.emplace_back(text);
  hashes_.push_back(hash);
  slots_[slot] = id;
  // At most half the slots are taken, so that probes stay short.
  if (2 * texts_.size() > slots_.size()) grow();
  return TextId{id};
}

void AsmTexts::grow() {
  std::vector<uint32_t> slots(2 * slots_.size(), 0);
  const size_t mask = slots.size() - 1;
  for (uint32_t id = 1; id < texts_.size(); ++id) {
    size_t slot = hashes_[id] & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = id;
  }
  slots_ = std::move(slots);
}

}  // namespace vexal::awg
