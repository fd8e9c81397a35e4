// Look-ups of generated waveforms made again: a loop that calls the same
// waveform functions with the same arguments finds their waveforms without
// another search.
#pragma once

#include "awg/values/Value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vexal::awg {

class Waveform;

/// An argument of a waveform call as a look-up compares it: its kind and its
/// bits, or its text with the text's hash (`textKey`) as its bits.
struct ArgumentBits {
  ValueKind kind = ValueKind::None;
  uint64_t bits = 0;
  std::string_view text;

  static ArgumentBits of(const Value& value);
  static ArgumentBits ofText(std::string_view text, uint64_t key) { return ArgumentBits{ValueKind::String, key, text}; }
  static uint64_t textKey(std::string_view text);
  bool operator==(const ArgumentBits& other) const {
    return kind == other.kind && bits == other.bits && text == other.text;
  }
};

/// What a look-up of a generated waveform charged: units of work of texts and
/// of look-ups, and the waveforms it compared.
struct LookUpCharges {
  uint64_t texts = 0;
  uint64_t lookups = 0;
  uint64_t compared = 0;
};

/// The latest look-ups that found a generated waveform, each with what it
/// charged, in a fixed number of slots: a hash of the call picks a set of a
/// few slots, and a later call takes the slot of the set used least recently,
/// so that two calls of a loop's body whose hashes pick the same set do not
/// take each other's slot in every iteration (which of them do depends on the
/// names of their waves, and so on where the body stands). A look-up of the same function with the
/// same arguments (kinds and bits, not only equal values), made while the
/// generated waveforms stay as they were, finds the same waveform with the
/// same charges. Calls of many or long arguments are not kept: the slots take
/// a few hundred kilobytes at most.
class RepeatedLookUps {
 public:
  /// What a look-up found and charged, and the key of the found waveform's
  /// name (ArgumentBits::textKey), for the calls it is an argument of.
  struct Found {
    std::shared_ptr<Waveform> waveform;
    uint64_t nameKey = 0;
    LookUpCharges charges;
  };

  /// What the look-up of the call found when the generated waveforms were in
  /// `state`; null when none is kept. Valid until the next `note`.
  const Found* find(std::string_view function, uint64_t functionKey, const ArgumentBits* arguments, size_t count,
                    uint64_t state) const;
  /// Keeps what a look-up of the call found in `state` and charged.
  void note(std::string_view function, const std::vector<Value>& arguments, uint64_t state,
            const std::shared_ptr<Waveform>& found, const LookUpCharges& charges);
  void clear() { slots_.clear(); }

  /// Calls of more arguments, or of longer texts in all, are not kept.
  static constexpr size_t mostArguments = 16;
  static constexpr size_t mostTextBytes = 256;

 private:
  struct Slot {
    uint64_t hash = 0;
    /// When the slot was last found or noted, in `uses_`.
    mutable uint64_t used = 0;
    uint64_t state = 0;
    std::string function;
    std::vector<Value> arguments;
    std::vector<ArgumentBits> bits;
    Found found;
  };
  static constexpr size_t setCount = 128;
  static constexpr size_t waysPerSet = 4;
  static uint64_t hashOf(uint64_t functionKey, const ArgumentBits* arguments, size_t count);
  std::vector<Slot> slots_;
  /// Counts the slots found and noted, for their `used`.
  mutable uint64_t uses_ = 0;
};

}  // namespace vexal::awg
