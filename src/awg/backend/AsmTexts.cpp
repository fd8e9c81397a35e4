#include "awg/backend/AsmTexts.h"

#include <limits>
#include <stdexcept>

namespace vexal::awg {

AsmTexts::AsmTexts() : texts_(1) {}

TextId AsmTexts::intern(std::string_view text) {
  if (text.empty()) return {};
  if (auto found = index_.find(text); found != index_.end()) return TextId{found->second};
  if (texts_.size() == std::numeric_limits<uint32_t>::max()) throw std::length_error("too many texts in one program");
  const auto id = static_cast<uint32_t>(texts_.size());
  texts_.emplace_back(text);
  index_.emplace(texts_.back(), id);
  return TextId{id};
}

}  // namespace vexal::awg
