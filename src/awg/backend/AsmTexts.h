// The texts of one program's instructions, each stored once and named by a small number.
#pragma once

#include "awg/support/CompileBudget.h"

#include <boost/unordered/unordered_flat_set.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace vexal::awg {

/// The number of a text in an AsmTexts table; 0 is the empty text. Entries
/// compare and index labels by this number, never by their names.
struct TextId {
  uint32_t value = 0;

  TextId() = default;
  explicit TextId(uint32_t value) : value(value) {}
  TextId(const TextId&) = default;
  TextId& operator=(const TextId&) = default;
  /// A moved-from number is the empty text, as a moved-from string is.
  TextId(TextId&& other) noexcept : value(other.value) { other.value = 0; }
  TextId& operator=(TextId&& other) noexcept {
    value = other.value;
    other.value = 0;
    return *this;
  }

  bool empty() const { return value == 0; }
  bool operator==(const TextId& other) const = default;
};

/// The label names, message texts and listing comments of one compilation's
/// program, each stored once: a program entry holds only the number of its
/// text, and the passes that match labels index flat arrays by that number.
class AsmTexts {
 public:
  AsmTexts();
  AsmTexts(const AsmTexts&) = delete;
  AsmTexts& operator=(const AsmTexts&) = delete;

  /// The number of the text, stored the first time it is seen; the empty text is 0.
  TextId intern(std::string_view text);
  /// Charges every text stored from now on to the budget, as memory held.
  void chargeTo(CompileBudget& budget) { budget_ = &budget; }
  /// The text of a number this table gave out; throws std::out_of_range for another.
  const std::string& text(TextId id) const { return texts_.at(id.value); }
  /// One more than the highest number given out: the size of an array indexed by number.
  size_t size() const { return texts_.size(); }

 private:
  TextId internHashed(std::string_view text);
  /// Stores a new text under the next number.
  TextId append(std::string_view text);

  /// Hashes and compares texts through their numbers in this table.
  struct ByText {
    using is_transparent = void;
    const AsmTexts* table;
    std::string_view textOf(uint32_t id) const { return table->texts_[id]; }
    size_t operator()(std::string_view text) const { return boost::hash<std::string_view>()(text); }
    size_t operator()(uint32_t id) const { return (*this)(textOf(id)); }
    bool operator()(uint32_t a, uint32_t b) const { return a == b; }
    bool operator()(std::string_view a, uint32_t b) const { return a == textOf(b); }
    bool operator()(uint32_t a, std::string_view b) const { return textOf(a) == b; }
  };

  std::deque<std::string> texts_;
  CompileBudget* budget_ = nullptr;
  // A long program makes a new label every few lines and names it again in
  // its branches: the index holds four bytes a text and reads a text only
  // where the hashes agree.
  boost::unordered_flat_set<uint32_t, ByText, ByText> hashed_{0, ByText{this}, ByText{this}};
  // The compiler names its labels by a prefix and a number that counts up
  // through the compilation ("end12"): the first text with number n is found
  // at byNumber_[n] without hashing, in an array read near where it was last
  // written. Other texts, and a second one with the same number, are hashed.
  // Numbers from this on are hashed, so that a text such as "x900000000"
  // cannot make the array large: a million labels are a program of several
  // hundred thousand lines.
  static constexpr size_t numberLimit = size_t{1} << 20;
  std::vector<uint32_t> byNumber_;
};

}  // namespace vexal::awg
