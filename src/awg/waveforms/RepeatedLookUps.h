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

/// The calls whose look-ups found a generated waveform, each with what it
/// found, by a hash of the call in an open-addressing table. A look-up of the
/// same function with the same arguments (kinds and bits, not only equal
/// values) finds the same waveform while it is unmodified: a waveform made
/// later is never found before it, and a waveform is never unmodified again.
/// The table doubles before half of its slots hold calls, up to `mostSlots`,
/// so that every call of a loop's body keeps its place, whatever the names of
/// its waves (and so wherever the body stands) and however many distinct
/// calls it makes; past that, a call takes the place of the one its hash
/// picks first. Calls of many or long arguments are not kept.
class RepeatedLookUps {
 public:
  /// What a look-up found: the waveform, the key of its name
  /// (ArgumentBits::textKey) for the calls it is an argument of, and the
  /// bytes of the call's texts (its function's name and text arguments).
  struct Found {
    std::shared_ptr<Waveform> waveform;
    uint64_t nameKey = 0;
    uint64_t textBytes = 0;
  };

  /// What an earlier look-up of the call found, while that waveform is
  /// unmodified; null when none is kept. Valid until the next `note`.
  const Found* find(std::string_view function, uint64_t functionKey, const ArgumentBits* arguments, size_t count) const;
  /// Keeps what a look-up of the call found.
  void note(std::string_view function, const std::vector<Value>& arguments, const std::shared_ptr<Waveform>& found);
  void clear() {
    slots_.clear();
    taken_ = 0;
    callsUntilCount_ = 0;
  }
  /// The most bytes that the slots beyond the first ones may take, with the
  /// calls they may keep: what the wavetable holds against the budget for
  /// them (the first slots take a few hundred kilobytes at most).
  uint64_t grownBytesAtMost() const {
    return slots_.size() > firstSlots ? (slots_.size() - firstSlots) * slotBytesAtMost : 0;
  }

  /// Calls of more arguments, or of longer texts in all, are not kept.
  static constexpr size_t mostArguments = 16;
  static constexpr size_t mostTextBytes = 256;
  static constexpr size_t firstSlots = 512;
  /// 8,192 calls at most: a few megabytes.
  static constexpr size_t mostSlots = 16384;

 private:
  struct Slot {
    uint64_t hash = 0;
    std::string function;
    std::vector<Value> arguments;
    std::vector<ArgumentBits> bits;
    Found found;
    /// Whether a call took the slot: a probe goes on past it.
    bool taken() const { return found.waveform != nullptr; }
    /// Whether the slot's call still finds its waveform.
    bool live() const;
    bool holds(uint64_t callHash, std::string_view callFunction, const ArgumentBits* callBits, size_t count) const;
  };
  static constexpr uint64_t slotBytesAtMost =
      sizeof(Slot) + mostTextBytes + mostArguments * (sizeof(Value) + sizeof(ArgumentBits));
  static uint64_t hashOf(uint64_t functionKey, const ArgumentBits* arguments, size_t count);
  /// Places the live calls anew in `size` slots.
  void rehash(size_t size);
  std::vector<Slot> slots_;
  /// Slots taken, by calls live or not.
  size_t taken_ = 0;
  /// New calls not kept before the live calls are counted again.
  size_t callsUntilCount_ = 0;
};

}  // namespace vexal::awg
