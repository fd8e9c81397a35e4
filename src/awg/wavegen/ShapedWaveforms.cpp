// Waveform functions that compute a shape from numbers: constants, ramp, sine, sinc, rrc and vect.
#include "awg/wavegen/FunctionSupport.h"
#include "awg/wavegen/WaveformGenerator.h"

#include "awg/messages/ErrorMessages.h"
#include "awg/waveforms/WaveformExceptions.h"

#include <cmath>

namespace vexal::awg {

using namespace waveforms;

namespace {

/// 1 + 2/pi and 1 - 2/pi, the weights of the root-raised-cosine pulse at t = +-1/(4 beta).
constexpr double rrcSineWeight = 1.6366197723675815;
constexpr double rrcCosineWeight = 0.3633802276324186;
/// Beyond this many values a CSV file is the better way to define a waveform.
constexpr size_t vectAdvisoryLimit = 100;

/// Whether a position, truncated toward zero and read as an unsigned 32-bit
/// number, lies beyond the length (so any position of -1 or less does).
bool beyondLength(double position, uint32_t length) {
  double truncated = std::trunc(position);
  // The negated comparison also catches NaN, for which every ordering test is false. It has to
  // come first, because casting NaN, an infinity or a number outside the 64-bit range to int64_t
  // is undefined.
  if (!(std::fabs(truncated) < 9.2e18)) return true;
  // A position equal to the length still counts as inside, and so does -0.5, which truncates to 0.
  // A position of -1 becomes 4294967295 in the 32-bit cast.
  return static_cast<uint32_t>(static_cast<int64_t>(truncated)) > length;
}

}  // namespace

// `function` is the name shown in error messages. argToLength checks the length against the memory
// limits and charges its samples before the vector is allocated, so the two steps must stay in
// this order.
Signal WaveformGenerator::constant(const Arguments& arguments, const std::string& function, double level) {
  expectCount(function, arguments, 1);
  uint32_t length = argToLength(arguments[0], "1 (length)", 1, function);
  return Signal(std::vector<double>(length, level), 1);
}

Signal WaveformGenerator::zeros(const Arguments& arguments) { return constant(arguments, "zeros", 0.0); }

Signal WaveformGenerator::ones(const Arguments& arguments) { return constant(arguments, "ones", 1.0); }

Signal WaveformGenerator::rect(const Arguments& arguments) {
  const std::string function = "rect";
  expectCount(function, arguments, 2);
  uint32_t length = argToLength(arguments[0], "1 (length)", 1, function);
  // A value outside -1 to 1 only draws a warning and is used as given, whereas ramp throws for
  // such a level.
  double value = argToAmplitude(arguments[1], "2 (value)", function);
  return Signal(std::vector<double>(length, value), 1);
}

Signal WaveformGenerator::ramp(const Arguments& arguments) {
  const std::string function = "ramp";
  expectCount(function, arguments, 3);
  uint32_t length = argToLength(arguments[0], "1 (length)", 1, function);
  double start = argToDouble(arguments[1], "2 (start level)", function);
  double end = argToDouble(arguments[2], "3 (end level)", function);
  if (start > 1.0 || start < -1.0) throw WaveformGeneratorValueException(ErrorMessages::format(83, "2", function), 2);
  if (end > 1.0 || end < -1.0) throw WaveformGeneratorValueException(ErrorMessages::format(83, "3", function), 3);
  // With one sample `last` would be 0 and the general form 0/0, so the single sample takes the end
  // level.
  if (length == 1)
    return sampled(
        length, [&](double) { return end; }, &budget());
  // Dividing by length - 1 puts both levels into the ramp: length 5 from 0 to 1 gives 0, 0.25,
  // 0.5, 0.75, 1.
  double last = static_cast<double>(length) - 1;
  return sampled(
      length, [&](double i) { return ((i * (end - start)) / last) + start; }, &budget());
}

Signal WaveformGenerator::sine(const Arguments& arguments) {
  PeriodicArguments read = readPeriodicArguments(*this, arguments, "sine");
  // w is the whole phase advance, 2 pi per period, spread over n samples rather than n - 1. One
  // period over 8 samples with phase 0 therefore peaks at i = 2 and stops one step short of
  // repeating its first sample. Zero periods give the constant amplitude * sin(phase), so they
  // need no check here.
  double w = (read.periods + read.periods) * pi;
  double n = read.length;
  return sampled(
      read.length, [&](double i) { return read.amplitude * std::sin(((i * w) / n) + read.phase); }, &budget());
}

// readPeriodicArguments has already refused a negative number of periods but lets 0 through,
// because sine accepts it; the division by the periods makes 0 an error here.
Signal WaveformGenerator::periodic(const Arguments& arguments, const std::string& function, double risingFraction) {
  PeriodicArguments read = readPeriodicArguments(*this, arguments, function);
  // The period in samples is the length divided by the number of periods.
  if (read.periods == 0)
    throw WaveformGeneratorValueException(ErrorMessages::format(94, read.periodsLabel, function), read.periodsPosition);
  return triangleWave(read.length, read.amplitude, read.periods, risingFraction, read.phase, &budget());
}

Signal WaveformGenerator::sawtooth(const Arguments& arguments) { return periodic(arguments, "sawtooth", 1.0); }

Signal WaveformGenerator::triangle(const Arguments& arguments) { return periodic(arguments, "triangle", 0.5); }

Signal WaveformGenerator::sinc(const Arguments& arguments) {
  const std::string function = "sinc";
  expectCounts(function, arguments, 3, 4);
  ArgumentForm form(arguments, arguments.size() == 4);
  auto [length, amplitude] = readLengthAndAmplitude(*this, form, arguments, function);
  uint32_t position = argToUint(form.at(2), form.label(2, "position"), form.position(2), function);
  double beta = argToDouble(form.at(3), form.label(3, "beta"), function);
  if (position > length) warn(ErrorMessages::format(91, form.label(2, "position"), function));
  // With beta 0, x would be 0 at each sample and sin(x) / x would be 0/0.
  if (beta == 0.0)
    throw WaveformGeneratorValueException(ErrorMessages::format(94, form.label(3, "beta"), function), form.position(3));
  double n = length;
  double p = position;
  return sampled(
      length,
      [&, a = amplitude](double i) {
        // This is the limit of sin(x) / x at x = 0. The exact comparison works because i and p are
        // both whole numbers that a double holds exactly.
        if (i == p) return a;
        // For length 100, position 50 and beta 10, sample 55 gets x = 5 * 20 pi / 100 = pi, the
        // first zero to the right of the peak.
        double x = ((i - p) * ((beta + beta) * pi)) / n;
        return (std::sin(x) / x) * a;
      },
      &budget());
}

Signal WaveformGenerator::rrc(const Arguments& arguments) {
  const std::string function = "rrc";
  expectCounts(function, arguments, 3, 5);
  ArgumentForm form(arguments, arguments.size() >= 4);
  auto [length, amplitude] = readLengthAndAmplitude(*this, form, arguments, function);
  double position = argToDouble(form.at(2), form.label(2, "position"), function);
  double beta = argToDouble(form.at(3), form.label(3, "beta"), function);
  double width = arguments.size() == 5 ? argToDouble(arguments[4], "5 (width)", function) : 1.0;
  if (beyondLength(position, length)) warn(ErrorMessages::format(91, form.label(2, "position"), function));
  const double fourBeta = 4 * beta;
  // A beta of 0 needs no error: the edge becomes infinite, t never equals it, and the general form
  // reduces to sin(pi t) / (pi t).
  const double edge = 1 / fourBeta;
  return sampled(
      length,
      [&, a = amplitude](double i) {
        // `width` scales the distance from the peak, so a larger value makes the pulse narrower.
        // The position may be fractional, in which case no sample need fall on t = 0.
        double t = (i - position) * width;
        double piT = t * pi;
        double fourBetaT = fourBeta * t;
        double denominator = (1 - fourBetaT * fourBetaT) * piT;
        double sample;
        if (t == 0) {
          // The limit at the centre is not 1 in general: beta 0.5 gives 2/pi + 0.5, about 1.137,
          // so the peak can exceed the amplitude.
          sample = (fourBeta / pi) + (1 - beta);
        } else if (t == edge || t == -edge || denominator == 0) {
          // At t = +-1/(4 beta) the general form is 0/0; its limit is used, also
          // where rounding makes 4 beta t exactly +-1 for a t next to the edge.
          double u = pi / fourBeta;
          // For beta 0.5, u is pi/2, the cosine term vanishes and the sample is 1.6366 * 0.5 /
          // sqrt(2), about 0.579.
          sample = ((std::sin(u) * rrcSineWeight) + (std::cos(u) * rrcCosineWeight)) * (beta / std::sqrt(2.0));
        } else {
          sample = ((std::cos(piT * (1 + beta)) * fourBetaT) + std::sin(piT * (1 - beta))) / denominator;
        }
        return sample * a;
      },
      &budget());
}

// Each argument becomes one sample with marker 0. The values go through argToDouble, not
// argToAmplitude, so their range is not checked. A long list only draws a warning and is still
// built in full.
Signal WaveformGenerator::vect(const Arguments& arguments) {
  const std::string function = "vect";
  if (arguments.size() > vectAdvisoryLimit) warn(ErrorMessages::format(215, vectAdvisoryLimit));
  Signal signal{uint64_t{arguments.size()}};
  for (size_t k = 0; k < arguments.size(); ++k)
    signal.append(argToDouble(arguments[k], label(k + 1, "amplitude"), function), 0);
  return signal;
}

}  // namespace vexal::awg
