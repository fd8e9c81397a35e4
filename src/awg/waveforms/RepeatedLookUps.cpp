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

const RepeatedLookUps::Found* RepeatedLookUps::find(std::string_view function, uint64_t functionKey,
                                                    const ArgumentBits* arguments, size_t count, uint64_t state) const {
  if (slots_.empty() || count > mostArguments) return nullptr;
  const uint64_t hash = hashOf(functionKey, arguments, count);
  const Slot* set = &slots_[hash % setCount * waysPerSet];
  for (const Slot* slot = set; slot != set + waysPerSet; ++slot) {
    if (!slot->found.waveform || slot->hash != hash || slot->state != state || slot->bits.size() != count ||
        slot->function != function)
      continue;
    bool same = true;
    for (size_t k = 0; same && k < count; ++k) same = slot->bits[k] == arguments[k];
    if (!same) continue;
    slot->used = ++uses_;
    return &slot->found;
  }
  return nullptr;
}

void RepeatedLookUps::note(std::string_view function, const std::vector<Value>& arguments, uint64_t state,
                           const std::shared_ptr<Waveform>& found, const LookUpCharges& charges) {
  if (arguments.size() > mostArguments) return;
  size_t textBytes = function.size();
  for (const Value& argument : arguments)
    if (argument.kind() == ValueKind::String) textBytes += argument.text().size();
  if (textBytes > mostTextBytes) return;
  if (slots_.empty()) slots_.resize(setCount * waysPerSet);
  std::vector<ArgumentBits> bits;
  bits.reserve(arguments.size());
  for (const Value& argument : arguments) bits.push_back(ArgumentBits::of(argument));
  const uint64_t hash = hashOf(ArgumentBits::textKey(function), bits.data(), bits.size());
  // The slot of the same call, else an empty one or one noted before the
  // waveforms changed (found no more), else the one used least recently.
  Slot* set = &slots_[hash % setCount * waysPerSet];
  Slot* taken = set;
  for (Slot* way = set; way != set + waysPerSet; ++way) {
    if (way->found.waveform && way->hash == hash && way->function == function &&
        way->arguments.size() == arguments.size() &&
        std::equal(arguments.begin(), arguments.end(), way->arguments.begin(),
                   [](const Value& a, const Value& b) { return ArgumentBits::of(a) == ArgumentBits::of(b); })) {
      taken = way;
      break;
    }
    const bool free = !way->found.waveform || way->state != state;
    const bool takenFree = !taken->found.waveform || taken->state != state;
    if (free && !takenFree)
      taken = way;
    else if (free == takenFree && way->used < taken->used)
      taken = way;
  }
  Slot& slot = *taken;
  slot.used = ++uses_;
  slot.hash = hash;
  slot.state = state;
  slot.function.assign(function);
  // The texts of the bits point into the slot's own values.
  slot.arguments = arguments;
  slot.bits.clear();
  for (const Value& argument : slot.arguments) slot.bits.push_back(ArgumentBits::of(argument));
  slot.found = Found{found, ArgumentBits::textKey(found->name), charges};
}

}  // namespace vexal::awg
