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
/// makes one name per iteration. Names made one after the other from the
/// same base at the same line are kept as one run of numbers, so that such a
/// loop holds one entry however long it runs.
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
  struct Run {
    uint64_t last;
    uint32_t line;
    std::string base;
  };
  /// The runs by their first number.
  std::map<uint64_t, Run> runs_;
  uint64_t bytes_ = 0;

  static uint64_t entryBytes(std::string_view base) { return sizeof(Run) + 64 + base.size(); }
};

}  // namespace vexal::awg
