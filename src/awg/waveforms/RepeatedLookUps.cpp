// Look-ups of generated waveforms made again.
#include "awg/waveforms/RepeatedLookUps.h"

#include "awg/waveforms/Waveform.h"

#include <boost/container_hash/hash.hpp>

#include <algorithm>
#include <cstring>

namespace vexal::awg {
namespace {

/// Mixes a number into the hash so that every bit of it reaches the low
/// bits, which pick the slot.
uint64_t mixed(uint64_t hash, uint64_t value) {
  uint64_t x = hash ^ value;
  x = (x ^ (x >> 33)) * 0xff51afd7ed558ccdull;
  x = (x ^ (x >> 33)) * 0xc4ceb9fe1a85ec53ull;
  return x ^ (x >> 33);
}

}  // namespace

uint64_t ArgumentBits::textKey(std::string_view text) { return boost::hash<std::string_view>()(text); }

ArgumentBits ArgumentBits::of(const Value& value) {
  ArgumentBits argument;
  argument.kind = value.kind();
  switch (argument.kind) {
  case ValueKind::Int: argument.bits = static_cast<uint64_t>(static_cast<int64_t>(value.toInt())); break;
  case ValueKind::Uint: argument.bits = value.toUint(); break;
  case ValueKind::Bool: argument.bits = value.toBool(); break;
  case ValueKind::Double: {
    const double x = value.toDouble();
    std::memcpy(&argument.bits, &x, sizeof x);
  } break;
  case ValueKind::String:
    argument.text = value.text();
    argument.bits = textKey(argument.text);
    break;
  default: break;
  }
  return argument;
}

uint64_t RepeatedLookUps::hashOf(uint64_t functionKey, const ArgumentBits* arguments, size_t count) {
  uint64_t hash = functionKey + count;
  for (size_t k = 0; k < count; ++k) hash = mixed(hash, arguments[k].bits + static_cast<uint64_t>(arguments[k].kind));
  return hash;
}

bool RepeatedLookUps::Slot::live() const { return found.waveform && !found.waveform->modified; }

bool RepeatedLookUps::Slot::holds(uint64_t callHash, std::string_view callFunction, const ArgumentBits* callBits,
                                  size_t count) const {
  if (hash != callHash || bits.size() != count || function != callFunction) return false;
  for (size_t k = 0; k < count; ++k)
    if (!(bits[k] == callBits[k])) return false;
  return true;
}

const RepeatedLookUps::Found* RepeatedLookUps::find(std::string_view function, uint64_t functionKey,
                                                    const ArgumentBits* arguments, size_t count) const {
  if (slots_.empty() || count > mostArguments) return nullptr;
  const uint64_t hash = hashOf(functionKey, arguments, count);
  const size_t mask = slots_.size() - 1;
  // At most half of the slots are taken: a probe ends at a free one.
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (!slot.taken()) return nullptr;
    if (slot.holds(hash, function, arguments, count)) return slot.live() ? &slot.found : nullptr;
  }
}

void RepeatedLookUps::rehash(size_t size) {
  std::vector<Slot> old = std::move(slots_);
  slots_ = std::vector<Slot>(size);
  taken_ = 0;
  const size_t mask = size - 1;
  for (Slot& slot : old) {
    if (!slot.live()) continue;
    size_t at = slot.hash & mask;
    while (slots_[at].taken()) at = (at + 1) & mask;
    // The bits' texts point into the values, which keep their place in the
    // list that moves with them.
    slots_[at] = std::move(slot);
    ++taken_;
  }
}

void RepeatedLookUps::note(std::string_view function, const std::vector<Value>& arguments,
                           const std::shared_ptr<Waveform>& found) {
  if (arguments.size() > mostArguments) return;
  size_t textBytes = function.size();
  for (const Value& argument : arguments)
    if (argument.kind() == ValueKind::String) textBytes += argument.text().size();
  if (textBytes > mostTextBytes) return;
  if (slots_.empty()) slots_.resize(firstSlots);
  std::vector<ArgumentBits> bits;
  bits.reserve(arguments.size());
  for (const Value& argument : arguments) bits.push_back(ArgumentBits::of(argument));
  const uint64_t hash = hashOf(ArgumentBits::textKey(function), bits.data(), bits.size());
  // The call's own slot, else the first on its way whose call finds nothing
  // any more, else the free one that ends its way.
  Slot* slot = nullptr;
  for (size_t mask = slots_.size() - 1, at = hash & mask;; at = (at + 1) & mask) {
    Slot& probed = slots_[at];
    if (probed.taken() && probed.holds(hash, function, bits.data(), bits.size())) {
      slot = &probed;
      break;
    }
    if (!slot && !probed.live()) slot = &probed;
    if (!probed.taken()) break;
  }
  if (!slot->taken()) {
    // A table at its most whose calls still find their waveforms keeps no
    // new call: counting them again waits until a quarter of the slots'
    // calls went by, so that a body of many distinct calls pays a few
    // slots a call, not all of them.
    if (callsUntilCount_ > 0) {
      --callsUntilCount_;
      return;
    }
    if (taken_ + 1 > slots_.size() / 2) {
      // Doubled while the calls that still find their waveforms take more
      // than a quarter (else placed anew without the others); past the most,
      // the call is not kept.
      size_t live = 0;
      for (const Slot& kept : slots_) live += kept.live();
      const bool more = live + 1 > slots_.size() / 4;
      if (more && slots_.size() >= mostSlots) {
        callsUntilCount_ = slots_.size() / 4;
        return;
      }
      rehash(more ? slots_.size() * 2 : slots_.size());
      const size_t mask = slots_.size() - 1;
      size_t at = hash & mask;
      while (slots_[at].taken()) at = (at + 1) & mask;
      slot = &slots_[at];
    }
    ++taken_;
  }
  slot->hash = hash;
  slot->function.assign(function);
  // The texts of the bits point into the slot's own values.
  slot->arguments = arguments;
  slot->bits.clear();
  for (const Value& argument : slot->arguments) slot->bits.push_back(ArgumentBits::of(argument));
  slot->found = Found{found, ArgumentBits::textKey(found->name), textBytes};
}

}  // namespace vexal::awg
