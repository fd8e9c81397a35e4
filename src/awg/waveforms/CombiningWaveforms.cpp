// Waveform functions that combine waveforms: join, interleave, multiply and scale.
#include "awg/waveforms/ArgumentForms.h"
#include "awg/waveforms/WaveformGenerator.h"

#include "awg/messages/ErrorMessages.h"
#include "awg/waveforms/WaveformExceptions.h"
#include "awg/waveforms/Wavetable.h"

#include <algorithm>

namespace vexal::awg {

namespace {

/// The waveform named by the argument at 1-based position k, samples loaded.
std::shared_ptr<Waveform> readWaveform(Wavetable &wavetable, const Value &argument, size_t k,
                                       const std::string &function) {
  const std::string name = argument.toString();
  if (!wavetable.hasWaveform(name))
    throw WaveformGeneratorValueException(ErrorMessages::format(86, function, name), k);
  std::shared_ptr<Waveform> waveform = wavetable.getWaveform(name);
  // Callers read channels, length and marker bits straight from the signal, so the loading comes
  // before the return.
  wavetable.loadSamples(waveform);
  return waveform;
}

// Checks the kind only; whether a waveform of that name exists is found out in readWaveform.
void requireWaveform(const Value &argument, const std::string &function) {
  if (argument.kind() != ValueKind::String)
    throw WaveformGeneratorException(ErrorMessages::format(78, function));
}

void requireChannels(const Waveform &input, uint16_t expected, size_t k, const std::string &function) {
  if (input.signal.channels != expected)
    throw WaveformGeneratorValueException(
        ErrorMessages::format(219, function, input.name, input.signal.channels, expected), k);
}

// Only channels present in both lists are merged: `bits` keeps its size and further entries of
// `more` are dropped.
void orInto(std::vector<uint8_t> &bits, const std::vector<uint8_t> &more) {
  for (size_t c = 0; c < bits.size() && c < more.size(); ++c)
    bits[c] |= more[c];
}

} // namespace

Signal WaveformGenerator::join(const Arguments &arguments) {
  const std::string function = "join";
  waveforms::expectAtLeast(function, arguments, 2);
  std::vector<std::shared_ptr<Waveform>> inputs;
  size_t k = 1;
  // The leading strings are the waveforms, and the loop leaves k at the first argument of another
  // kind. For two names and 16, k ends at 3; when all are names it ends one past the last and no
  // interpolation is read.
  for (; k <= arguments.size() && arguments[k - 1].kind() == ValueKind::String; ++k)
    inputs.push_back(readWaveform(*wavetable_, arguments[k - 1], k, function));

  uint16_t channels = inputs.empty() ? 0 : inputs[0]->signal.channels;
  if (channels == 0 && inputs.size() > 1)
    channels = inputs[1]->signal.channels;
  std::vector<uint8_t> markerBits(channels, 0);
  uint64_t totalLength = 0;
  bool allPlaceholders = true;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // The first waveform sets the expected count (or leaves it to the second).
    if (i > 0 && channels != 0)
      requireChannels(*inputs[i], channels, i + 1, function);
    orInto(markerBits, inputs[i]->signal.markerBits);
    totalLength += inputs[i]->signal.length;
    allPlaceholders = allPlaceholders && inputs[i]->signal.placeholder;
  }

  uint32_t interpolation = 0;
  if (k <= arguments.size()) {
    // Also catches a call that starts with a number: `inputs` is empty then, and allPlaceholders
    // would still be true below.
    if (inputs.size() < 2)
      throw WaveformGeneratorException(ErrorMessages::get(85));
    interpolation = argToUint(arguments[k - 1], waveforms::label(k, "interpolation length"), k, function);
  }
  if (allPlaceholders)
    return Signal::makePlaceholder(totalLength, markerBits);

  Signal result(totalLength, markerBits);
  for (size_t i = 0; i < inputs.size(); ++i) {
    Signal &input = inputs[i]->signal;
    if (input.length != 0) {
      // At least one input is no placeholder here, but others may be, so ensureSize runs before
      // samples and markers are read.
      input.ensureSize();
      for (size_t p = 0; p < input.samples.size(); ++p)
        result.append(input.samples[p], input.markers[p]);
      result.mergeMarkerBits(input.markerBits);
    }
    if (interpolation == 0 || i + 1 == inputs.size())
      continue;
    // The next input is sized ahead of its own turn because its first frame is needed now.
    Signal &next = inputs[i + 1]->signal;
    next.ensureSize();
    // Interpolation needs a last frame before and a first frame after the
    // junction; a junction next to an input without samples gets none.
    if (channels == 0 || result.samples.size() < channels || next.samples.size() < channels)
      continue;
    // The frame before the junction is taken from the result so far, not from the current input:
    // after an empty input it is the last frame of what came earlier.
    const size_t lastFrame = result.samples.size() - channels;
    // Copied out, since the appends below add to the same vectors.
    const std::vector<double> last(result.samples.begin() + lastFrame, result.samples.end());
    const std::vector<uint8_t> lastMarkers(result.markers.begin() + lastFrame, result.markers.end());
    // The ramp ends on the next input's first frame: from 0 to 1 with a length of 4 it appends
    // 0.25, 0.5, 0.75 and 1, and the next input then gives its 1 again. Each added frame carries
    // the markers of both sides. A length of 0 has been skipped above, so the division is by at
    // least 1.
    for (uint32_t r = 1; r <= interpolation; ++r)
      for (size_t c = 0; c < channels; ++c)
        result.append((((next.samples[c] - last[c]) * r) / interpolation) + last[c],
                      static_cast<uint8_t>(lastMarkers[c] | next.markers[c]));
  }
  return result;
}

// Puts the channels of all inputs side by side in each frame: one-channel waves a0 a1 and b0 b1
// become a0 b0 a1 b1 with two channels.
Signal WaveformGenerator::interleave(const Arguments &arguments) {
  const std::string function = "interleave";
  waveforms::expectAtLeast(function, arguments, 2);
  size_t waveCount = arguments.size();
  uint64_t length = 0;
  if (arguments.back().kind() == ValueKind::Uint) {
    // A trailing length is a minimum: the longest input can raise it but nothing is cut to it.
    // Waves of 3 and 5 frames give 8 frames with a length of 8, and 5 with a length of 4.
    length = arguments.back().toUint();
    --waveCount;
    if (waveCount < 2)
      throw WaveformGeneratorException(ErrorMessages::format(57, function, 3, arguments.size()));
  }
  std::vector<std::shared_ptr<Waveform>> inputs;
  std::vector<uint8_t> markerBits;
  bool allPlaceholders = true;
  // All kinds are checked in a loop of their own, so a wrong later argument is refused before any
  // samples are loaded.
  for (size_t k = 1; k <= waveCount; ++k)
    requireWaveform(arguments[k - 1], function);
  for (size_t k = 1; k <= waveCount; ++k) {
    inputs.push_back(readWaveform(*wavetable_, arguments[k - 1], k, function));
    const Signal &signal = inputs.back()->signal;
    if (signal.channels >= 1)
      length = std::max(length, signal.length);
    // Appended rather than merged as in join, because every input channel stays a channel of its
    // own in the result.
    markerBits.insert(markerBits.end(), signal.markerBits.begin(), signal.markerBits.end());
    allPlaceholders = allPlaceholders && signal.placeholder;
  }
  // Comes before the placeholder return, so placeholders of unequal length warn too, as does a
  // given length beyond the longest input.
  if (std::any_of(inputs.begin(), inputs.end(), [&](const auto &input) { return input->signal.length < length; }))
    warn(ErrorMessages::get(222));
  if (allPlaceholders)
    return Signal::makePlaceholder(length, markerBits);

  for (const auto &input : inputs)
    input->signal.ensureSize();
  Signal result(length, markerBits);
  for (uint64_t frame = 0; frame < length; ++frame)
    for (const auto &input : inputs) {
      const Signal &signal = input->signal;
      const size_t channels = signal.channels;
      for (size_t c = 0; c < channels; ++c) {
        bool inside = frame < signal.length;
        // Samples lie frame by frame: with 2 channels, channel 1 of frame 3 is at index 7. Past an
        // input's end its channels are filled with zeros.
        result.append(inside ? signal.samples[frame * channels + c] : 0.0,
                      inside ? signal.markers[frame * channels + c] : 0);
      }
    }
  return result;
}

Signal WaveformGenerator::interleaveOneChannel(const Arguments &arguments) {
  Signal signal = interleave(arguments);
  // Counted before channels is overwritten below. The samples stay as they are and are only
  // counted anew: 2 channels of 100 frames become 1 channel of 200.
  uint64_t samples = signal.placeholder ? uint64_t{signal.channels} * signal.length : signal.samples.size();
  signal.markerBits.resize(1, 0);
  signal.channels = 1;
  signal.length = samples;
  return signal;
}

Signal WaveformGenerator::multiply(const Arguments &arguments) {
  const std::string function = "multiply";
  waveforms::expectAtLeast(function, arguments, 2);
  std::vector<std::shared_ptr<Waveform>> inputs;
  std::vector<uint8_t> markerBits;
  uint16_t channels = 0;
  uint64_t length = 0;
  bool allPlaceholders = true;
  for (const Value &argument : arguments)
    requireWaveform(argument, function);
  for (size_t k = 1; k <= arguments.size(); ++k) {
    inputs.push_back(readWaveform(*wavetable_, arguments[k - 1], k, function));
    const Signal &signal = inputs.back()->signal;
    // The first input sets the channel count that the others must match; its own check below then
    // passes.
    if (k == 1) {
      channels = signal.channels;
      markerBits.assign(channels, 0);
    }
    requireChannels(*inputs.back(), channels, k, function);
    orInto(markerBits, signal.markerBits);
    length = std::max(length, signal.length);
    allPlaceholders = allPlaceholders && signal.placeholder;
  }
  if (allPlaceholders)
    return Signal::makePlaceholder(length, markerBits);

  for (const auto &input : inputs)
    input->signal.ensureSize();
  Signal result(length, markerBits);
  bool beyondFullScale = false;
  // p runs over the samples of all channels, not over frames; the equal channel counts make one
  // index mean the same frame and channel in every input.
  for (uint64_t p = 0; p < length * channels; ++p) {
    double product = 1.0;
    uint8_t markerProduct = 1;
    for (const auto &input : inputs) {
      const Signal &signal = input->signal;
      if (p < signal.samples.size()) {
        product *= signal.samples[p];
        markerProduct = static_cast<uint8_t>(markerProduct * signal.markers[p]);
      } else {
        // The result is as long as the longest input, so it is zero from the end of the shortest
        // one on.
        product = 0.0;
        markerProduct = 0;
      }
      // Tested after each factor, so partial products count: 2.0 times 0.25 gives 0.5, yet the
      // warning is raised because of the 2.0.
      beyondFullScale = beyondFullScale || product > 1.0 || product < -1.0;
    }
    result.append(product, markerProduct);
  }
  // Warns once per call, however many samples are beyond full scale; their values are kept
  // unclipped.
  if (beyondFullScale)
    warn(ErrorMessages::format(80, function));
  return result;
}

Signal WaveformGenerator::scale(const Arguments &arguments) {
  const std::string function = "scale";
  waveforms::expectCount(function, arguments, 2);
  std::shared_ptr<Waveform> source = getWaveformArg(arguments[0], "1 (wave)", 1, function);
  double factor = argToDouble(arguments[1], "2 (factor)", function);
  const Signal &signal = source->signal;
  // The factor has been read by now, so a bad one is refused for a placeholder too, though it
  // changes nothing there.
  if (signal.placeholder)
    return Signal::makePlaceholder(signal.length, signal.markerBits);
  Signal result(signal.length, signal.markerBits);
  bool beyondFullScale = false;
  for (size_t p = 0; p < signal.samples.size(); ++p) {
    double scaled = signal.samples[p] * factor;
    beyondFullScale = beyondFullScale || scaled > 1.0 || scaled < -1.0;
    // Only the sample is scaled, its markers are copied; 0.8 times 1.5 is stored as 1.2 and leads
    // to the warning below.
    result.append(scaled, signal.markers[p]);
  }
  if (beyondFullScale)
    warn(ErrorMessages::format(80, function));
  return result;
}

} // namespace vexal::awg
