// Waveform functions that make marker-only and deferred waveforms.
#include "awg/wavegen/FunctionSupport.h"
#include "awg/wavegen/WaveformGenerator.h"

#include "awg/messages/ErrorMessages.h"
#include "awg/waveforms/WaveformExceptions.h"

namespace vexal::awg {

// Does the work of marker and mask: every sample is 0.0 and every position carries the same marker
// bits. The callers differ only in the function name and the labels they pass, which put their own
// wording into the messages.
Signal WaveformGenerator::markerSignal(const Arguments& arguments, const std::string& function, const char* lengthLabel,
                                       const char* valueLabel) {
  waveforms::expectCount(function, arguments, 2);
  uint32_t length = argToLength(arguments[0], lengthLabel, 1, function);
  int32_t value = argToInt(arguments[1], valueLabel, 2, function);
  // Two marker bits per sample: anything above them is cut off.
  if (value & ~3) {
    // The warning comes before the cut because it shows both values: 6 is reported with 2 and
    // becomes 2. A negative value has high bits set too, so -1 warns and becomes 3.
    warn(ErrorMessages::format(95, value, value & 3, valueLabel));
    value &= 3;
  }
  auto bits = static_cast<uint8_t>(value);
  return Signal(std::vector<double>(length, 0.0), std::vector<uint8_t>(length, bits), {bits});
}

Signal WaveformGenerator::marker(const Arguments& arguments) {
  return markerSignal(arguments, "marker", "1 (samples)", "2 (markerValue)");
}

Signal WaveformGenerator::mask(const Arguments& arguments) {
  return markerSignal(arguments, "mask", "1 (length)", "2 (mask)");
}

// Steps a Galois shift register once per sample and sets the chosen marker bit wherever the
// register's low bit is 1. Polynomial 6 with initial value 1 runs through the states 1, 6, 3, 7,
// 5, 4, 2 and back to 1, so the marker pattern 1, 0, 1, 1, 1, 0, 0 repeats.
Signal WaveformGenerator::lfsrGaloisMarker(const Arguments& arguments) {
  const std::string function = "lfsrGaloisMarker";
  waveforms::expectCount(function, arguments, 4);
  uint32_t samples = argToLength(arguments[0], "1 (samples)", 1, function);
  uint32_t markerBit = argToUint(arguments[1], "2 (markerBit)", 2, function);
  if (markerBit != 1 && markerBit != 2)
    throw WaveformGeneratorException(ErrorMessages::format(96, markerBit, "2 (markerBit)"));
  uint32_t polynomial = argToUint(arguments[2], "3 (polynomial)", 3, function);
  uint32_t state = argToUint(arguments[3], "4 (initial)", 4, function);
  // A zero state would stay zero, since the polynomial is mixed in only after a 1 bit, and no
  // marker would ever be set.
  if (state == 0) throw WaveformGeneratorException(ErrorMessages::format(97, "4 (initial)"));
  Signal signal{uint64_t{samples}};
  for (uint32_t i = 0; i < samples; ++i) {
    // Taken before the shift drops it: this bit is both the sample's marker and the condition for
    // the XOR below.
    bool out = state & 1u;
    signal.append(0.0, out ? static_cast<uint8_t>(markerBit) : 0);
    state >>= 1;
    if (out) state ^= polynomial;
  }
  return signal;
}

Signal WaveformGenerator::placeholder(const Arguments& arguments) {
  const std::string function = "placeholder";
  waveforms::expectCounts(function, arguments, 1, 3);
  // A placeholder holds no samples: only its wave memory is asked for.
  uint32_t samples = argToUint(arguments[0], "1 (samples)", 1, function);
  requireWaveMemory(1, samples, 1);
  uint8_t bits = 0;
  // Any nonzero argument sets its bit, so 5 and 0 give bits 1, and 1 and 1 give 3. The size test
  // comes first so that an omitted argument is not read.
  if (arguments.size() >= 2 && argToInt(arguments[1], "2 (marker1)", 2, function) != 0) bits |= 1;
  if (arguments.size() >= 3 && argToInt(arguments[2], "3 (marker2)", 3, function) != 0) bits |= 2;
  return Signal::makePlaceholder(samples, {bits});
}

}  // namespace vexal::awg
