// The names of declared wave variables' waveforms whose records are not made yet.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vexal::awg {

/// The names ("__" base "_" line "_" number) given to declared wave
/// variables' empty waveforms whose records no look-up asked for yet. Most
/// such names are never looked up: a declaration with an initialiser
/// replaces its variable's waveform at once, and a loop that declares a wave
/// makes one name per iteration. The names of one base at one line whose
/// numbers step evenly are kept as one run of numbers, so that such a loop
/// holds one entry for each wave it declares however long it runs, also
/// where it declares several waves in turn.
class DeclaredNames {
 public:
  /// Keeps the name of base, line and number (numbers given in rising order).
  void add(std::string_view base, uint32_t line, uint64_t number);
  /// Whether the name is one kept; if so, it is no longer kept (its record
  /// is made by the caller). Each test costs the name's length and a search.
  bool take(std::string_view name);
  /// Bytes the kept names take now: their runs, keys and bases' texts.
  uint64_t bytes() const { return bytes_; }

 private:
  /// A run's base, line and first number.
  struct Key {
    std::string base;
    uint32_t line;
    uint64_t first;
  };
  struct KeyView {
    std::string_view base;
    uint32_t line;
    uint64_t first;
  };
  /// By base, then line, then first number.
  struct Order {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      if (const int c = std::string_view(a.base).compare(b.base); c != 0) return c < 0;
      if (a.line != b.line) return a.line < b.line;
      return a.first < b.first;
    }
  };
  /// The numbers first, first + step, ..., last (a step of 0: first alone).
  struct Run {
    uint64_t last;
    uint64_t step;
  };
  std::map<Key, Run, Order> runs_;
  uint64_t bytes_ = 0;

  static uint64_t entryBytes(std::string_view base) { return sizeof(Key) + sizeof(Run) + 64 + base.size(); }
};

}  // namespace vexal::awg
