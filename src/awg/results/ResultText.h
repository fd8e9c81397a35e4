// The text of an evaluated node, as call texts, messages and the flow graph show it.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace vexal::awg {

/// What an evaluated node reads as ("x + 1", "f(a, 2)", "if (x)"): each
/// operator's text holds its operands' texts, so texts grow with nesting. A
/// short text is a string of its own. A long one keeps the parts it was
/// joined from, shared with them, and is written out only when it is read:
/// an expression n operators deep costs n joins rather than n copies of ever
/// longer texts, and most texts are never read at all (only their sizes are,
/// by the budget). Its size is known without writing it out. A text that a
/// source outside the results can write again whenever asked (the syntax
/// tree's node that the text is of) is not made at all until it is read.
class ResultText {
 public:
  /// Writes the text of `source` at the end of `out`.
  using Writer = void (*)(const void* source, std::string& out);
  /// Texts of up to this many bytes are written at once: a copy of them
  /// costs less than keeping their parts.
  static constexpr size_t flatBytes = 64;

  ResultText() = default;
  ResultText(std::string text) : flat_(std::move(text)) {}
  ResultText(std::string_view text) : flat_(text) {}
  ResultText(const char* text) : flat_(text) {}

  ResultText(const ResultText&) = default;
  ResultText(ResultText&&) noexcept = default;
  ResultText& operator=(const ResultText&) = default;
  /// Takes the other's text; an other without a written text of its own (a
  /// deferred one, as most are) leaves this text's memory in place.
  ResultText& operator=(ResultText&& other) noexcept;

  /// Replaces the text, in the memory the text already has where it fits.
  ResultText& operator=(std::string_view text);
  ResultText& operator=(const std::string& text) { return *this = std::string_view(text); }
  ResultText& operator=(std::string&& text);
  ResultText& operator=(const char* text) { return *this = std::string_view(text); }

  size_t size() const;
  bool empty() const { return size() == 0; }
  /// The whole text; one kept in parts is written out now, and kept.
  const std::string& str() const;

  /// Empties the text; its memory goes back when it is more than `keptBytes`.
  void clear(size_t keptBytes);

  /// Makes this the text of `source`, of `size` bytes, which `write` writes
  /// when the text is read; `source` must outlive the text and keep its text.
  /// The memory the text has stays for a later text.
  void defer(const void* source, size_t size, Writer write) {
    if (parts_) parts_.reset();
    flat_.clear();
    source_ = source;
    write_ = write;
    size_ = size;
  }
  /// Whether this is the text `defer` made of `source` (written out or not).
  bool isTextOf(const void* source) const { return source_ == source && source; }

  /// `first`, `glue` and `second` one after the other ("a" " + " "b").
  static ResultText joined(ResultText first, std::string_view glue, ResultText second);
  /// Appends `glue` and `item`, as an item of a list: written at once, since
  /// a list grows by its items, not by nesting. An empty text without glue
  /// takes the item's parts, shared.
  void append(std::string_view glue, const ResultText& item);

  /// The texts one after the other, as `joined` makes them.
  friend ResultText operator+(ResultText first, const ResultText& second) {
    return joined(std::move(first), std::string_view(), second);
  }
  friend bool operator==(const ResultText& text, std::string_view other) {
    return std::string_view(text.str()) == other;
  }
  friend std::ostream& operator<<(std::ostream& out, const ResultText& text) { return out << text.str(); }

  /// Writes the whole text at the end of `out`, without keeping it written
  /// here (where it is read once).
  void writeTo(std::string& out) const;

 private:
  struct Parts;
  /// `clear` of a text in parts or with more memory than it keeps.
  void clearMemory(size_t keptBytes);

  /// The text, when it is not kept in parts (or once it has been written out).
  mutable std::string flat_;
  /// The parts of a long text not yet written out.
  mutable std::shared_ptr<const Parts> parts_;
  /// What a deferred text is of, and its writer until it is written out.
  const void* source_ = nullptr;
  mutable Writer write_ = nullptr;
  size_t size_ = 0;
};

struct ResultText::Parts {
  ResultText first;
  std::string glue;
  ResultText second;
  size_t size = 0;
};

inline void ResultText::clear(size_t keptBytes) {
  source_ = nullptr;
  write_ = nullptr;
  if (parts_ || flat_.capacity() > keptBytes) {
    clearMemory(keptBytes);
    return;
  }
  flat_.clear();
}

inline ResultText& ResultText::operator=(ResultText&& other) noexcept {
  if (this == &other) return *this;
  if (parts_ || other.parts_) parts_ = std::move(other.parts_);
  if (other.flat_.empty())
    flat_.clear();
  else
    flat_ = std::move(other.flat_);
  source_ = other.source_;
  write_ = other.write_;
  size_ = other.size_;
  return *this;
}

inline size_t ResultText::size() const { return parts_ ? parts_->size : write_ ? size_ : flat_.size(); }

}  // namespace vexal::awg
