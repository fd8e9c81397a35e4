// The names by which subscriptions and trigger sources call the signals of the sample kinds that
// carry trigger bits, with the indices at which `selectSignal` reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vexal {

/// How the values of a signal are read and transformed: a plain field, a complex pair of fields, an
/// angle or a frequency deviation. The kind changes only how spectra are taken, not the grid values.
enum class SignalKind : int32_t { plain = 0, complex = 1, angle = 2, frequencyDeviation = 3 };

/// The readers of the signal names of demodulator and impedance samples: the signal of a subscription
/// to either kind of sample, and the source of a trigger, which takes the names of both on either.
enum SignalNameReader : uint8_t { kDemodSubscription = 1, kImpedanceSubscription = 2, kTriggerSource = 4 };

/// One named signal of demodulator or impedance samples: its `selectSignal` index, its kind (read by
/// subscriptions) and the readers that take the name (a mask of `SignalNameReader`s).
struct SampleSignalName {
  std::string_view name;
  uint64_t index;
  SignalKind kind;
  uint8_t readers;
};

/// The named signal of demodulator and impedance samples that `reader` takes under exactly `name`.
const SampleSignalName* sampleSignalName(std::string_view name, SignalNameReader reader);

/// A trigger bit that a name calls: its number in the field of the sample that holds it, and the
/// `selectSignal` index at which a subscription reads it. A hardware trigger source is the mask 1 << bit.
struct TriggerBit {
  unsigned bit;
  uint64_t index;
};

/// The trigger bit of demodulator and impedance samples that `name` calls.
std::optional<TriggerBit> sampleTriggerBit(std::string_view name);
/// The trigger bit of counter samples that `name` calls.
std::optional<TriggerBit> counterTriggerBit(std::string_view name);
/// The trigger bit of trigger-stream samples that `name` calls, in their trigger, AWG trigger or
/// missed-trigger bits.
std::optional<TriggerBit> triggerStreamBit(std::string_view name);

}  // namespace vexal
