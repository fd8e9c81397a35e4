// Waveform functions of random samples: normal ("rand", "randomGauss") and uniform ("randomUniform").
#include "awg/wavegen/FunctionSupport.h"
#include "awg/wavegen/RandomNumbers.h"
#include "awg/wavegen/WaveformGenerator.h"

namespace vexal::awg {

using waveforms::ArgumentForm;
using waveforms::LengthAndAmplitude;

namespace {

/// The arguments of the normal random functions.
struct NormalArguments {
  uint32_t length;
  double amplitude;
  // Mean and deviation apply before the amplitude, which scales both: mean 0.1, deviation 0.2 and
  // amplitude 0.5 give samples around 0.05 with deviation 0.1.
  double mean;
  double deviation;
};

// Reads length, mean and deviation, or length, amplitude, mean and deviation, for rand and
// randomGauss alike, so both accept the same calls.
NormalArguments readNormalArguments(const WaveformGenerator& generator, const WaveformGenerator::Arguments& arguments,
                                    const std::string& function) {
  waveforms::expectCounts(function, arguments, 3, 4);
  ArgumentForm form(arguments, arguments.size() == 4);
  LengthAndAmplitude leading = waveforms::readLengthAndAmplitude(generator, form, arguments, function);
  NormalArguments read{leading.length, leading.amplitude, 0.0, 0.0};
  read.mean = generator.argToDouble(form.at(2), form.label(2, "mean"), function);
  read.deviation = generator.argToDouble(form.at(3), form.label(3, "standard deviation"), function);
  return read;
}

}  // namespace

Signal WaveformGenerator::rand(const Arguments& arguments) {
  NormalArguments read = readNormalArguments(*this, arguments, "rand");
  // Every call starts a fresh engine, so equal calls give equal samples.
  std::mt19937 engine;
  // Held by reference so that every draw advances the one engine above; each number uses up two of
  // its outputs.
  auto uniform = [&engine] { return waveforms::uniformFrom(engine); };
  // Must outlive the loop's single steps: it keeps the second deviate of each pair for the next
  // sample.
  waveforms::PolarNormal normal;
  Signal signal{uint64_t{read.length}};
  for (uint32_t i = 0; i < read.length; ++i) {
    budget().stopIfCancelledAt(i);
    signal.append(((normal.next(uniform) * read.deviation) + read.mean) * read.amplitude, 0);
  }
  return signal;
}

// Same formula as rand, but the numbers come from randomEngine(), which randomUniform draws from
// too. The count of numbers used is not fixed by the length, because the polar method rejects some
// pairs and an odd length leaves one deviate unused.
Signal WaveformGenerator::randomGauss(const Arguments& arguments) {
  NormalArguments read = readNormalArguments(*this, arguments, "randomGauss");
  auto uniform = [this] { return waveforms::uniformFrom(randomEngine()); };
  waveforms::PolarNormal normal;
  Signal signal{uint64_t{read.length}};
  for (uint32_t i = 0; i < read.length; ++i) {
    budget().stopIfCancelledAt(i);
    signal.append(((normal.next(uniform) * read.deviation) + read.mean) * read.amplitude, 0);
  }
  return signal;
}

Signal WaveformGenerator::randomUniform(const Arguments& arguments) {
  const std::string function = "randomUniform";
  waveforms::expectCounts(function, arguments, 1, 2);
  uint32_t length = argToLength(arguments[0], "1 (length)", 1, function);
  double amplitude = arguments.size() == 2 ? argToAmplitude(arguments[1], "2 (amplitude)", function) : 1.0;
  Signal signal{uint64_t{length}};
  for (uint32_t i = 0; i < length; ++i) {
    budget().stopIfCancelledAt(i);
    // Maps a number from 0 to 1 onto the range from -amplitude to amplitude: with amplitude 0.8,
    // 0.25 becomes 0.25 * 1.6 - 0.8 = -0.4.
    signal.append((waveforms::uniformFrom(randomEngine()) * (amplitude - (-amplitude))) + (-amplitude), 0);
  }
  return signal;
}

}  // namespace vexal::awg
