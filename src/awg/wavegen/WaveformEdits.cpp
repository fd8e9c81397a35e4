// Waveform functions that shift, cut, flip, filter and grow existing waveforms.
#include "awg/wavegen/FunctionSupport.h"
#include "awg/wavegen/WaveformGenerator.h"

#include "awg/messages/ErrorMessages.h"
#include "awg/waveforms/WaveformExceptions.h"
#include "awg/waveforms/Wavetable.h"

#include <algorithm>

namespace vexal::awg {

// Rotates to the left for a positive n: {1, 2, 3} shifted by 1 becomes {2, 3, 1}. The source
// record belongs to the wavetable and other calls may use it, so the rotation works on copies.
Signal WaveformGenerator::circshift(const Arguments& arguments) {
  const std::string function = "circshift";
  waveforms::expectCount(function, arguments, 2);
  std::shared_ptr<Waveform> source = getWaveformArg(arguments[0], "1 (wave)", 1, function);
  int32_t n = argToInt(arguments[1], "2 (n)", 2, function);
  const Signal& signal = source->signal;
  // A placeholder is returned as it is, but only after n has been read, so a bad n still fails.
  if (signal.placeholder) return signal;
  const int64_t total = static_cast<int64_t>(signal.samples.size());
  // The rotation is taken modulo the sample count, which an empty signal lacks.
  if (total == 0)
    throw WaveformGeneratorValueException("argument 1 (wave) of " + function + " has no samples to shift", 1);
  requireSamples(1, signal.samples.size());
  // Multiplying by the channels moves whole frames, and 64-bit arithmetic keeps the product from
  // overflowing. The remainder takes the sign of n: with 2 channels, 10 samples and n = -1 it is
  // -2, which the next line turns into 8.
  int64_t k = (int64_t{signal.channels} * n) % total;
  if (k < 0) k += total;
  std::vector<double> samples(signal.samples);
  std::vector<uint8_t> markers(signal.markers);
  std::rotate(samples.begin(), samples.begin() + k, samples.end());
  // Markers lie parallel to the samples and must be turned by the same amount, or they would mark
  // other samples.
  std::rotate(markers.begin(), markers.begin() + k, markers.end());
  return Signal(std::move(samples), std::move(markers), signal.markerBits);
}

Signal WaveformGenerator::cut(const Arguments& arguments) {
  const std::string function = "cut";
  waveforms::expectCount(function, arguments, 3);
  std::shared_ptr<Waveform> source = getWaveformArg(arguments[0], "1 (wave)", 1, function);
  uint32_t from = argToUint(arguments[1], "2 (from)", 2, function);
  uint32_t to = argToUint(arguments[2], "3 (to)", 3, function);
  const Signal& signal = source->signal;
  // Positions are counted from 0, so the last valid one is length - 1. Both are checked before any
  // index is computed from them.
  if (from >= signal.length) throw WaveformGeneratorValueException(ErrorMessages::format(84, "2 (from)", function), 2);
  if (to >= signal.length) throw WaveformGeneratorValueException(ErrorMessages::format(84, "3 (to)", function), 3);
  if (from == to) {
    Signal empty({}, {}, {});
    empty.placeholder = signal.placeholder;
    return empty;
  }
  // Both ends belong to the stretch, so 2 to 5 gives 4 samples. Widening to 64 bits first keeps
  // the + 1 from wrapping.
  if (signal.placeholder)
    return Signal::makePlaceholder(uint64_t{std::max(from, to)} - std::min(from, to) + 1, signal.markerBits);
  const size_t channels = signal.channels;
  // Frame positions become sample indexes, with `end` one past the last. For two channels and a
  // cut from 5 to 2, first is 4 and end is 12, which is 8 samples or 4 frames.
  const size_t first = size_t{std::min(from, to)} * channels;
  const size_t end = (size_t{std::max(from, to)} + 1) * channels;
  // A reversed stretch is made twice: cut out, then turned round.
  requireSamples(from < to ? 1 : 2, end - first);
  Signal stretch(std::vector<double>(signal.samples.begin() + first, signal.samples.begin() + end),
                 std::vector<uint8_t>(signal.markers.begin() + first, signal.markers.begin() + end), signal.markerBits);
  if (from > to) return reverseSignal(stretch);
  return stretch;
}

Signal WaveformGenerator::flip(const Arguments& arguments) {
  const std::string function = "flip";
  waveforms::expectCount(function, arguments, 1);
  const Signal& source = getWaveformArg(arguments[0], "1 (waveform)", 1, function)->signal;
  // The sample count already covers all channels, so it is passed as a single channel. A
  // placeholder is returned without its samples being built, so nothing is charged for it.
  if (!source.placeholder) requireSamples(1, source.samples.size());
  return reverseSignal(source);
}

// Works on whole frames, so channels keep their order: a0 b0 a1 b1 becomes a1 b1 a0 b0. The result
// is a new signal and the source stays as it was.
Signal WaveformGenerator::reverseSignal(const Signal& source) {
  // A signal without channels has no frames to reverse.
  if (source.placeholder || source.channels == 0) return source;
  const size_t channels = source.channels;
  const size_t frames = source.samples.size() / channels;
  std::vector<double> samples;
  std::vector<uint8_t> markers;
  samples.reserve(frames * channels);
  markers.reserve(frames * channels);
  // The index is tested before it is decreased, so the unsigned counter handles frame 0 and then
  // stops, and zero frames skip the loop.
  for (size_t frame = frames; frame-- > 0;)
    for (size_t c = 0; c < channels; ++c) {
      samples.push_back(source.samples[frame * channels + c]);
      markers.push_back(source.markers[frame * channels + c]);
    }
  return Signal(std::move(samples), std::move(markers), source.markerBits);
}

// Computes y[i] = (sum of b[k] * x[i - k] - sum of a[j] * y[i - j] for j from 1) / a[0]. With b =
// {1}, a = {1, -0.5} and x = {1, 0, 0} the result is 1, 0.5, 0.25.
Signal WaveformGenerator::filter(const Arguments& arguments) {
  const std::string function = "filter";
  waveforms::expectCount(function, arguments, 3);
  std::shared_ptr<Waveform> bWave = getWaveformArg(arguments[0], "1 (b)", 1, function);
  std::shared_ptr<Waveform> aWave = getWaveformArg(arguments[1], "2 (a)", 2, function);
  std::shared_ptr<Waveform> xWave = getWaveformArg(arguments[2], "3 (x)", 3, function);
  const std::shared_ptr<Waveform> inputs[] = {bWave, aWave, xWave};
  // Placeholders among the inputs must get their samples before the checks and loops below, which
  // read the sample vectors directly.
  makeSamples(inputs);
  const std::vector<double>& b = bWave->signal.samples;
  const std::vector<double>& a = aWave->signal.samples;
  const Signal& x = xWave->signal;
  // The emptiness test has to come before the next line, which reads a[0].
  if (a.empty()) throw WaveformGeneratorValueException("wave a needs at least one sample", 0);
  if (a[0] == 0.0) throw WaveformGeneratorValueException("first element of wave a can't be zero", 0);
  if (b.empty()) throw WaveformGeneratorValueException("wave b needs at least one sample", 0);
  if (x.channels != 1)
    throw WaveformGeneratorValueException("the filter function just supports one channel waveforms", 0);
  if (x.length == 0) return x;
  const size_t n = x.samples.size();
  requireSamples(1, n);
  // Each sample takes a multiply-add per coefficient: long waves of many
  // coefficients are work far beyond their samples. A unit of work takes
  // about as long as a few hundred of them (see `workRates`).
  const uint64_t units = workRates::multiplyAdds.unitsFor(n * (a.size() + b.size()));
  budget().noteSpender(function, units);
  budget().charge(units, WorkKind::waveforms);
  std::vector<double> y(n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    budget().stopIfCancelledAt(i, a.size() + b.size());
    // Reads outputs that are already complete, including their division by a[0], so the samples
    // must be computed in rising order. The bound j <= i treats everything before the first sample
    // as zero; the loop over b does the same for x.
    for (size_t j = 1; j < a.size() && j <= i; ++j) y[i] -= a[j] * y[i - j];
    for (size_t k = 0; k < b.size() && k <= i; ++k) y[i] += x.samples[i - k] * b[k];
    y[i] /= a[0];
  }
  return Signal(std::move(y), 1);
}

Signal WaveformGenerator::grow(const Arguments& arguments) {
  const std::string function = "grow";
  waveforms::expectAtLeast(function, arguments, 2);
  if (arguments[0].kind() != ValueKind::String) throw WaveformGeneratorException(ErrorMessages::format(76, function));
  // Only an unsigned value is taken. Other numeric kinds fail here instead of being converted.
  if (arguments[1].kind() != ValueKind::Uint) throw WaveformGeneratorException(ErrorMessages::format(77, function));
  std::shared_ptr<Waveform> source = namedWaveform(arguments[0].toString(), 1, function);
  // The warning comes after the look-up, so an unknown waveform fails without it.
  warn(ErrorMessages::get(222));
  const uint64_t length = arguments[1].toUint();
  const Signal& signal = source->signal;
  requireWaveMemory(signal.channels, length, 2);
  if (signal.placeholder) return Signal::makePlaceholder(length, signal.markerBits);
  requireSamples(signal.channels, length);
  Signal result(length, signal.markerBits);
  const size_t channels = signal.channels;
  for (uint64_t frame = 0; frame < length; ++frame) {
    waveforms::pollCancellation(&budget(), frame);
    for (size_t c = 0; c < channels; ++c) {
      // Guards the reads past the end of the source. Growing 3 frames to 5 appends two frames of
      // zeros with marker 0, while a length of 2 copies only the first two.
      bool inside = frame < signal.length;
      result.append(inside ? signal.samples[frame * channels + c] : 0.0,
                    inside ? signal.markers[frame * channels + c] : 0);
    }
  }
  return result;
}

}  // namespace vexal::awg
