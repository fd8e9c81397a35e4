// Waveform functions of pulse shapes, the cosine, the chirp and the windows.
#include "awg/wavegen/FunctionSupport.h"
#include "awg/wavegen/WaveformGenerator.h"

#include "awg/messages/ErrorMessages.h"
#include "awg/waveforms/WaveformExceptions.h"

#include <cmath>

namespace vexal::awg {

using namespace waveforms;

namespace {

/// 1 - 0.54 as a double: one unit in the last place below the double nearest 0.46.
constexpr double hammingCoefficient = 0.45999999999999996;

}  // namespace

// Common body of gauss and drag, with the arguments length, position and sigma, or length,
// amplitude, position and sigma. Positions passed to the form are those of the three-argument
// call; the form moves them when an amplitude is present, both for reading and for the labels in
// messages.
Signal WaveformGenerator::pulse(const Arguments& arguments, const std::string& function, bool derivative) {
  expectCounts(function, arguments, 3, 4);
  ArgumentForm form(arguments, arguments.size() == 4);
  auto [length, amplitude] = readLengthAndAmplitude(*this, form, arguments, function);
  double position = argToDouble(form.at(2), form.label(2, "position"), function);
  double sigma = argToDouble(form.at(3), form.label(3, "sigma"), function);
  // Only whole samples count: with length 100 a position of 100.7 passes quietly and 101 warns.
  // The pulse is still made, with its peak beyond the last sample.
  if (std::trunc(position) > length) warn(ErrorMessages::format(91, form.label(2, "position"), function));
  // Both formulas divide by sigma squared. A negative sigma is accepted: it leaves gauss unchanged
  // and turns the sign of drag.
  if (sigma == 0.0) throw WaveformGeneratorException(ErrorMessages::format(94, form.label(3, "sigma"), function));
  if (!derivative)
    return sampled(
        length,
        [&, a = amplitude](double i) { return std::exp(-((i - position) * (i - position)) / (2 * sigma * sigma)) * a; },
        &budget());
  return sampled(
      length,
      [&, a = amplitude](double i) {
        // Positive before the centre and negative after it. The last factor scales the derivative
        // so that its extremes, one sigma from the centre, equal the amplitude: position 50, sigma
        // 10 and amplitude 1 give 1 at sample 40, 0 at 50 and -1 at 60.
        double d = position - i;
        return std::exp(-(d * d) / (2 * sigma * sigma)) * (d / (sigma * sigma)) * (a * sigma / std::exp(-0.5));
      },
      &budget());
}

Signal WaveformGenerator::gauss(const Arguments& arguments) { return pulse(arguments, "gauss", false); }

Signal WaveformGenerator::drag(const Arguments& arguments) { return pulse(arguments, "drag", true); }

// Spreads the given number of periods over the whole length and adds the phase in radians. Length
// 8 with 2 periods and phase 0 advances a quarter turn per sample: 1, 0, -1, 0 and again.
Signal WaveformGenerator::cosine(const Arguments& arguments) {
  PeriodicArguments read = readPeriodicArguments(*this, arguments, "cosine");
  double n = read.length;
  return sampled(
      read.length,
      [&](double i) { return std::cos((i * ((read.periods + read.periods) * pi)) / n + read.phase) * read.amplitude; },
      &budget());
}

Signal WaveformGenerator::chirp(const Arguments& arguments) {
  const std::string function = "chirp";
  size_t count = arguments.size();
  expectCounts(function, arguments, 3, 5);
  // Four arguments are the basic form with an initial phase, not an amplitude form. An amplitude
  // is therefore read only when all five arguments are given.
  ArgumentForm form(arguments, count == 5);
  auto [length, amplitude] = readLengthAndAmplitude(*this, form, arguments, function);
  double start = argToDouble(form.at(2), form.label(2, "start frequency"), function);
  double stop = argToDouble(form.at(3), form.label(3, "stop frequency"), function);
  double phase = count >= 4 ? argToDouble(form.at(4), form.label(4, "initial phase"), function) : 0.0;
  // Half the frequency slope, because the phase is the integral of the frequency. The frequency,
  // in periods per sample, then moves linearly from start at sample 0 to stop at sample `length`.
  double k = (stop - start) / length * twoPi * 0.5;
  double w = twoPi * start;
  // Zero samples are added after the sweep until the count is a multiple of 16: a length of 20
  // ends as 32 samples, the last 12 of them 0.
  Signal signal = sampled(
      length, [&, a = amplitude](double i) { return std::sin(i * i * k + (i * w + phase)) * a; }, &budget());
  while (signal.samples.size() % 16 != 0) signal.append(0.0, 0);
  return signal;
}

// Makes the three windows, chosen by the function name; any name other than "blackman" and
// "hamming" gives the hann shape. A second argument is alpha for a two-argument blackman call but
// the amplitude for the other two.
Signal WaveformGenerator::window(const Arguments& arguments, const std::string& function) {
  const bool blackmanWindow = function == "blackman";
  const size_t basicCount = blackmanWindow ? 2 : 1;
  expectCounts(function, arguments, basicCount, basicCount + 1);
  ArgumentForm form(arguments, arguments.size() == basicCount + 1);
  auto [length, amplitude] = readLengthAndAmplitude(*this, form, arguments, function);
  // Read only for blackman: the other windows have no second basic argument, and asking the form
  // for it would read past the end of the arguments.
  double alpha = blackmanWindow ? argToDouble(form.at(2), form.label(2, "alpha"), function) : 0.0;
  // The window spans i / (length - 1) from 0 to 1, which one sample cannot.
  if (length == 1)
    throw WaveformGeneratorValueException("argument 1 (length) of " + function + " must be at least 2", 1);
  const double last = static_cast<double>(length) - 1;
  const double a = amplitude;
  if (blackmanWindow) {
    // a0 and a2 add up to 0.5 for any alpha, so the window is 0 at both ends and reaches the
    // amplitude in the middle. Alpha 0.16 gives 0.42 and 0.08.
    double a0 = (1 - alpha) * 0.5;
    double a2 = alpha * 0.5;
    return sampled(
        length,
        [&](double i) { return (a0 - 0.5 * std::cos(twoPi * i / last) + a2 * std::cos(fourPi * i / last)) * a; },
        &budget());
  }
  if (function == "hamming")
    return sampled(
        length, [&](double i) { return (0.54 - hammingCoefficient * std::cos(twoPi * i / last)) * a; }, &budget());
  // The bracket runs from 0 to 2, hence the halved amplitude. Length 5 gives 0, 0.5, 1, 0.5 and 0
  // times the amplitude.
  return sampled(
      length, [&](double i) { return (1 - std::cos(twoPi * i / last)) * (a * 0.5); }, &budget());
}

Signal WaveformGenerator::blackman(const Arguments& arguments) { return window(arguments, "blackman"); }

Signal WaveformGenerator::hamming(const Arguments& arguments) { return window(arguments, "hamming"); }

Signal WaveformGenerator::hann(const Arguments& arguments) { return window(arguments, "hann"); }

// Each period starts at 0, rises to the amplitude, falls to its negative and rises back to 0;
// risingFraction is the share of the period spent on the two rises. Length 8, one period, fraction
// 0.5 and phase 0 give 0, 0.5, 1, 0.5, 0, -0.5, -1, -0.5 times the amplitude.
Signal WaveformGenerator::triangleWave(uint32_t length, double amplitude, double periods, double risingFraction,
                                       double phase, const CompileBudget* budget) {
  double period = length / periods;
  double halfRise = period * risingFraction * 0.5;
  double fall = (1 - risingFraction) * period;
  double shift = phase / twoPi * period;
  return sampled(
      length,
      [&](double i) {
        // The remainder takes the sign of its first operand, so a negative phase needs the
        // correction that follows.
        double l = std::fmod(i + shift, period);
        if (l < 0) l += period;
        if (l >= period)  // a tiny negative remainder rounds up to the period
          l = 0;
        // The strict comparisons also keep a fraction of 0 or 1 from dividing by zero, as a part
        // of zero width is never entered.
        if (l < halfRise) return l / halfRise * amplitude;
        if (l < halfRise + fall) return (1 - (l - halfRise) / fall) * (amplitude + amplitude) - amplitude;
        return (l - halfRise - fall) / halfRise * amplitude - amplitude;
      },
      budget);
}

}  // namespace vexal::awg
