// Which positions of a program a register is busy at, for the register allocation.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexal::awg {

/// The positions of the program one register is busy at, one bit each. Above
/// them, one level after the other, a bit stands for 64 of the level below
/// and is set when any of them is: whether a stretch is free and taking it
/// read and write a few words per level, however long the stretch and however
/// many stretches the register already holds, and the bits of a long program
/// fit the processor's caches where a tree of its stretches did not.
class Occupancy {
 public:
  /// For positions below `positions`, all free.
  explicit Occupancy(size_t positions) {
    size_t words = positions;
    do {
      words = (words + 63) / 64;
      levels_.emplace_back(std::max<size_t>(words, 1), 0);
    } while (words > 1);
  }
  /// Frees every position.
  void clear() {
    for (auto& level : levels_) std::fill(level.begin(), level.end(), 0);
  }
  /// Occupies the stretch when none of its positions is taken; false (and
  /// nothing taken) when one is.
  bool take(size_t first, size_t last) {
    if (anyTaken(0, first, last)) return false;
    for (auto& level : levels_) {
      setRange(level, first, last);
      first /= 64;
      last /= 64;
    }
    return true;
  }

 private:
  static uint64_t from(size_t bit) { return ~uint64_t{0} << (bit % 64); }
  static uint64_t upTo(size_t bit) { return ~uint64_t{0} >> (63 - bit % 64); }
  bool anyTaken(size_t level, size_t first, size_t last) const {
    const std::vector<uint64_t>& words = levels_[level];
    const size_t head = first / 64, tail = last / 64;
    if (head == tail) return (words[head] & from(first) & upTo(last)) != 0;
    if ((words[head] & from(first)) != 0 || (words[tail] & upTo(last)) != 0) return true;
    // The whole words between, through the level above (there is one: this
    // level has more than one word).
    return head + 1 < tail && anyTaken(level + 1, head + 1, tail - 1);
  }
  static void setRange(std::vector<uint64_t>& words, size_t first, size_t last) {
    const size_t head = first / 64, tail = last / 64;
    if (head == tail) {
      words[head] |= from(first) & upTo(last);
      return;
    }
    words[head] |= from(first);
    std::fill(words.begin() + static_cast<std::ptrdiff_t>(head + 1), words.begin() + static_cast<std::ptrdiff_t>(tail),
              ~uint64_t{0});
    words[tail] |= upTo(last);
  }

  std::vector<std::vector<uint64_t>> levels_;
};

}  // namespace vexal::awg
