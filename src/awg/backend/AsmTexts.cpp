#include "awg/backend/AsmTexts.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace vexal::awg {

AsmTexts::AsmTexts() : texts_(1) {}

namespace {

/// The number that ends a text written as prefix and decimal number, without
/// leading zeros and below a billion; -1 for any other text.
int64_t trailingNumber(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && digits < 10 && text[text.size() - 1 - digits] >= '0' &&
         text[text.size() - 1 - digits] <= '9')
    ++digits;
  if (digits == 0 || digits == 10 || digits == text.size()) return -1;
  const std::string_view number = text.substr(text.size() - digits);
  if (number.size() > 1 && number.front() == '0') return -1;
  int64_t value = 0;
  for (char c : number) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

TextId AsmTexts::intern(std::string_view text) {
  if (text.empty()) return {};
  const int64_t number = trailingNumber(text);
  // Whether a text is looked up by its number depends on the text alone: the
  // same text always takes the same way.
  if (number < 0 || number >= static_cast<int64_t>(numberLimit)) return internHashed(text);
  const auto n = static_cast<size_t>(number);
  if (n >= byNumber_.size()) byNumber_.resize(std::min(std::max(n + 1, 2 * byNumber_.size()), numberLimit), 0);
  if (const uint32_t id = byNumber_[n]; id != 0) return texts_[id] == text ? TextId{id} : internHashed(text);
  const TextId id = append(text);
  byNumber_[n] = id.value;
  return id;
}

TextId AsmTexts::internHashed(std::string_view text) {
  if (budget_) budget_->spend(workRates::programText, text.size());  // hashed, and compared where the hashes agree
  if (auto found = hashed_.find(text); found != hashed_.end()) return TextId{*found};
  const TextId id = append(text);
  try {
    hashed_.insert(id.value);
  } catch (...) {
    texts_.pop_back();  // a text the index does not hold is not kept
    throw;
  }
  return id;
}

TextId AsmTexts::append(std::string_view text) {
  if (texts_.size() == std::numeric_limits<uint32_t>::max()) throw std::length_error("too many texts in one program");
  const auto id = static_cast<uint32_t>(texts_.size());
  // The text, its string and its place in the index.
  if (budget_) budget_->hold(text.size() + sizeof(std::string) + 8, Holding::texts);
  texts_.emplace_back(text);
  return TextId{id};
}

}  // namespace vexal::awg
