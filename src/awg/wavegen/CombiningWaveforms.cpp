// Waveform functions that combine waveforms: add, multiply, join, interleave and scale.
#include "awg/wavegen/FunctionSupport.h"
#include "awg/wavegen/WaveformGenerator.h"

#include "awg/messages/ErrorMessages.h"
#include "awg/waveforms/WaveformExceptions.h"
#include "awg/waveforms/Wavetable.h"

#include <algorithm>

namespace vexal::awg {

using namespace waveforms;

namespace {

void requireWaveform(const Value& argument, const std::string& function) {
  if (argument.kind() != ValueKind::String) throw WaveformGeneratorException(ErrorMessages::format(78, function));
}

void requireChannels(const Waveform& input, uint16_t expected, size_t k, const std::string& function) {
  if (input.signal.channels != expected)
    throw WaveformGeneratorValueException(
        ErrorMessages::format(219, function, quotedProgramText(input.name), input.signal.channels, expected), k);
}

void orInto(std::vector<uint8_t>& bits, const std::vector<uint8_t>& more) {
  for (size_t c = 0; c < bits.size() && c < more.size(); ++c) bits[c] |= more[c];
}

/// ORs each of `count` markers into the bits of its channel (a position's
/// remainder by the number of channels); one channel's fold into one byte.
void orMarkersByChannel(std::vector<uint8_t>& bits, const uint8_t* markers, size_t count) {
  if (bits.size() == 1) {
    uint8_t all = 0;
    for (size_t p = 0; p < count; ++p) all |= markers[p];
    bits[0] |= all;
    return;
  }
  for (size_t p = 0, c = 0; p < count && !bits.empty(); ++p) {
    bits[c] |= markers[p];
    if (++c == bits.size()) c = 0;
  }
}

/// The inputs of a sample-by-sample combination ("add", "multiply"): waveforms
/// of the first one's channel count, with their marker bits ORed and the
/// longest length.
struct Operands {
  std::vector<std::shared_ptr<Waveform>> inputs;
  uint16_t channels = 0;
  std::vector<uint8_t> markerBits;
  uint64_t length = 0;
  bool allPlaceholders = true;

  void take(const std::shared_ptr<Waveform>& input, const std::string& function) {
    const Signal& signal = input->signal;
    if (inputs.empty()) {
      channels = signal.channels;
      markerBits.assign(channels, 0);
    }
    requireChannels(*input, channels, inputs.size() + 1, function);
    orInto(markerBits, signal.markerBits);
    length = std::max(length, signal.length);
    allPlaceholders = allPlaceholders && signal.placeholder;
    inputs.push_back(input);
  }

  /// Charges the samples the inputs hold, each up to the result's length (a
  /// product stops at a shorter input's end, so that it reads no more).
  void chargeReads(const WaveformGenerator& generator) const {
    if (allPlaceholders) return;
    uint64_t read = 0;
    for (const auto& input : inputs) read += std::min(input->signal.length, length);
    generator.chargeSamplesRead(read * channels);
  }

  /// Folds the inputs' samples at each position with `step` (value, marker,
  /// input signal, position), which returns false when the rest cannot change
  /// the result. Placeholders alone give a placeholder.
  template <typename Step>
  Signal combine(const WaveformGenerator& generator, double initial, uint8_t initialMarker, Step step,
                 bool& beyondFullScale) {
    if (allPlaceholders) return Signal::makePlaceholder(length, markerBits);
    generator.makeSamples(inputs);
    generator.requireSamples(channels, length);
    Signal result(length, markerBits);
    for (uint64_t p = 0; p < length * channels; ++p) {
      pollCancellation(&generator.budget(), p);
      double value = initial;
      uint8_t marker = initialMarker;
      for (const auto& input : inputs) {
        bool more = step(value, marker, input->signal, p);
        beyondFullScale = beyondFullScale || value > 1.0 || value < -1.0;
        if (!more) break;
      }
      result.append(value, marker);
    }
    return result;
  }
};

}  // namespace

Signal WaveformGenerator::add(const Arguments& arguments) {
  const std::string function = "add";
  expectAtLeast(function, arguments, 2);
  Operands operands;
  for (size_t k = 1; k <= arguments.size(); ++k) {
    requireWaveform(arguments[k - 1], function);
    operands.take(namedWaveform(arguments[k - 1].text(), k, function), function);
  }
  if (operands.allPlaceholders) return Signal::makePlaceholder(operands.length, operands.markerBits);
  makeSamples(operands.inputs);
  requireSamples(operands.channels, operands.length);
  // Each input is added over its own length: shorter inputs add nothing past
  // their end, and a long one beside many short ones costs its length once.
  const uint64_t total = operands.length * operands.channels;
  uint64_t read = 0;
  for (const auto& input : operands.inputs) read += std::min<uint64_t>(input->signal.samples.size(), total);
  chargeSamplesRead(read);
  std::vector<double> values(total, 0.0);
  std::vector<uint8_t> markers(total, 0);
  bool beyondFullScale = false;
  uint64_t position = 0;
  for (const auto& input : operands.inputs) {
    const Signal& signal = input->signal;
    const uint64_t count = std::min<uint64_t>(signal.samples.size(), total);
    for (uint64_t p = 0; p < count; ++p) {
      pollCancellation(&budget(), position++);
      values[p] += signal.samples[p];
      markers[p] |= signal.markers[p];
      beyondFullScale = beyondFullScale || values[p] > 1.0 || values[p] < -1.0;
    }
  }
  std::vector<uint8_t> markerBits = operands.markerBits;
  for (uint64_t p = 0; p < total; ++p)
    if (markers[p] != 0) markerBits[p % markerBits.size()] |= markers[p];
  if (beyondFullScale) warn(ErrorMessages::format(80, function));
  Signal sum(std::move(values), std::move(markers), std::move(markerBits));
  sum.length = operands.length;
  return sum;
}

Signal WaveformGenerator::multiply(const Arguments& arguments) {
  const std::string function = "multiply";
  expectAtLeast(function, arguments, 2);
  for (const Value& argument : arguments) requireWaveform(argument, function);
  Operands operands;
  for (size_t k = 1; k <= arguments.size(); ++k)
    operands.take(namedWaveform(arguments[k - 1].text(), k, function), function);
  bool beyondFullScale = false;
  operands.chargeReads(*this);
  Signal product = operands.combine(
      *this, 1.0, 1,
      [](double& value, uint8_t& marker, const Signal& input, uint64_t p) {
        if (p >= input.samples.size()) {  // past a shorter input everything is 0
          value = 0.0;
          marker = 0;
          return false;
        }
        value *= input.samples[p];
        marker = static_cast<uint8_t>(marker * input.markers[p]);
        return true;
      },
      beyondFullScale);
  if (beyondFullScale) warn(ErrorMessages::format(80, function));
  return product;
}

Signal WaveformGenerator::join(const Arguments& arguments) {
  const std::string function = "join";
  expectAtLeast(function, arguments, 2);
  size_t waveCount = 0;
  while (waveCount < arguments.size() && arguments[waveCount].kind() == ValueKind::String) ++waveCount;
  const Inputs inputs = namedWaveforms(arguments, waveCount, function);

  uint16_t channels = inputs.empty() ? 0 : inputs[0]->signal.channels;
  if (channels == 0 && inputs.size() > 1) channels = inputs[1]->signal.channels;
  std::vector<uint8_t> markerBits(channels, 0);
  uint64_t totalLength = 0;
  bool allPlaceholders = true;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // The first waveform sets the expected count (or leaves it to the second).
    if (i > 0 && channels != 0) requireChannels(*inputs[i], channels, i + 1, function);
    orInto(markerBits, inputs[i]->signal.markerBits);
    totalLength += inputs[i]->signal.length;
    allPlaceholders = allPlaceholders && inputs[i]->signal.placeholder;
  }

  uint32_t interpolation = 0;
  if (waveCount < arguments.size()) {
    if (inputs.size() < 2) throw WaveformGeneratorException(ErrorMessages::get(85));
    size_t k = waveCount + 1;
    interpolation = argToUint(arguments[k - 1], label(k, "interpolation length"), k, function);
  }
  // Each junction between two waveforms holds the interpolation's frames too.
  const uint64_t joinedLength = totalLength + uint64_t{interpolation} * (inputs.size() - 1);
  requireWaveMemory(channels, joinedLength, 0);
  if (allPlaceholders) return Signal::makePlaceholder(totalLength, markerBits);
  makeSamples(inputs);
  requireSamples(channels, joinedLength);

  Signal result(totalLength, std::move(markerBits));
  for (size_t i = 0; i < inputs.size(); ++i) {
    Signal& input = inputs[i]->signal;
    if (input.length != 0) {
      input.ensureSize();
      // Copied a block at a time, each after a question to the cancellation;
      // the input's whole frames keep its channels in place.
      const size_t count = input.samples.size();
      for (size_t p = 0; p < count; p += samplesBetweenPolls) {
        pollCancellation(&budget(), p);
        const size_t end = std::min<size_t>(count, p + samplesBetweenPolls);
        result.samples.insert(result.samples.end(), input.samples.begin() + p, input.samples.begin() + end);
        result.markers.insert(result.markers.end(), input.markers.begin() + p, input.markers.begin() + end);
      }
      orMarkersByChannel(result.markerBits, input.markers.data(), count);
      result.length = result.channels ? result.samples.size() / result.channels : 0;
      result.mergeMarkerBits(input.markerBits);
    }
    if (interpolation == 0 || i + 1 == inputs.size()) continue;
    Signal& next = inputs[i + 1]->signal;
    next.ensureSize();
    // Interpolation needs a last frame before and a first frame after the
    // junction; a junction next to an input without samples gets none.
    if (channels == 0 || result.samples.size() < channels || next.samples.size() < channels) continue;
    const size_t lastFrame = result.samples.size() - channels;
    const std::vector<double> last(result.samples.begin() + lastFrame, result.samples.end());
    const std::vector<uint8_t> lastMarkers(result.markers.begin() + lastFrame, result.markers.end());
    for (uint32_t r = 1; r <= interpolation; ++r)
      for (size_t c = 0; c < channels; ++c)
        result.append((((next.samples[c] - last[c]) * r) / interpolation) + last[c],
                      static_cast<uint8_t>(lastMarkers[c] | next.markers[c]));
  }
  return result;
}

Signal WaveformGenerator::interleave(const Arguments& arguments) {
  const std::string function = "interleave";
  expectAtLeast(function, arguments, 2);
  size_t waveCount = arguments.size();
  uint64_t length = 0;
  if (arguments.back().kind() == ValueKind::Uint) {
    length = arguments.back().toUint();
    --waveCount;
    if (waveCount < 2) throw WaveformGeneratorException(ErrorMessages::format(57, function, 3, arguments.size()));
  }
  // A number at the end that is not of the unsigned kind stands where the
  // length would: the refusal says how a length is given.
  const Value& last = arguments.back();
  if (waveCount == arguments.size() && last.kind() != ValueKind::String && last.kind() != ValueKind::Uint)
    throw WaveformGeneratorException(ErrorMessages::format(78, function) +
                                     "; a length after the waveforms is taken only as an unsigned value, which a "
                                     "bitwise operation gives: write `32 | 0` for 32");
  for (size_t k = 1; k <= waveCount; ++k) requireWaveform(arguments[k - 1], function);
  const Inputs inputs = namedWaveforms(arguments, waveCount, function);
  std::vector<uint8_t> markerBits;
  bool allPlaceholders = true;
  uint64_t longest = 0;
  for (const auto& input : inputs) {
    const Signal& signal = input->signal;
    if (signal.channels >= 1) longest = std::max(longest, signal.length);
    markerBits.insert(markerBits.end(), signal.markerBits.begin(), signal.markerBits.end());
    allPlaceholders = allPlaceholders && signal.placeholder;
  }
  length = std::max(length, longest);
  // The waves differ in length when one is shorter than another; all of them filled to the length
  // given is what the call asks.
  if (std::any_of(inputs.begin(), inputs.end(), [&](const auto& input) { return input->signal.length < longest; }))
    warn(ErrorMessages::get(222));
  requireWaveMemory(markerBits.size(), length, 0);
  if (allPlaceholders) return Signal::makePlaceholder(length, markerBits);

  makeSamples(inputs);
  requireSamples(markerBits.size(), length);
  Signal result(length, markerBits);
  for (uint64_t frame = 0; frame < length; ++frame) {
    pollCancellation(&budget(), frame);
    for (const auto& input : inputs) {
      const Signal& signal = input->signal;
      const size_t channels = signal.channels;
      for (size_t c = 0; c < channels; ++c) {
        bool inside = frame < signal.length;
        result.append(inside ? signal.samples[frame * channels + c] : 0.0,
                      inside ? signal.markers[frame * channels + c] : 0);
      }
    }
  }
  return result;
}

Signal WaveformGenerator::interleaveOneChannel(const Arguments& arguments) {
  Signal signal = interleave(arguments);
  uint64_t samples = signal.placeholder ? uint64_t{signal.channels} * signal.length : signal.samples.size();
  signal.markerBits.resize(1, 0);
  signal.channels = 1;
  signal.length = samples;
  return signal;
}

Signal WaveformGenerator::scale(const Arguments& arguments) {
  const std::string function = "scale";
  expectCount(function, arguments, 2);
  std::shared_ptr<Waveform> source = getWaveformArg(arguments[0], "1 (wave)", 1, function);
  double factor = argToDouble(arguments[1], "2 (factor)", function);
  const Signal& signal = source->signal;
  if (signal.placeholder) return Signal::makePlaceholder(signal.length, signal.markerBits);
  requireSamples(1, signal.samples.size());
  Signal result(signal.length, signal.markerBits);
  bool beyondFullScale = false;
  for (size_t p = 0; p < signal.samples.size(); ++p) {
    pollCancellation(&budget(), p);
    double scaled = signal.samples[p] * factor;
    beyondFullScale = beyondFullScale || scaled > 1.0 || scaled < -1.0;
    result.append(scaled, signal.markers[p]);
  }
  if (beyondFullScale) warn(ErrorMessages::format(80, function));
  return result;
}

}  // namespace vexal::awg
