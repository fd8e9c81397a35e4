// The argument checks shared by the waveform functions.
#include "awg/wavegen/FunctionSupport.h"
#include "awg/wavegen/WaveformGenerator.h"

#include "awg/messages/ErrorMessages.h"
#include "awg/waveforms/WaveformExceptions.h"
#include "awg/waveforms/Wavetable.h"

#include <boost/numeric/conversion/converter_policies.hpp>

#include <algorithm>
#include <limits>

namespace vexal::awg {

namespace waveforms {

// Builds the argument name used in messages: position 3 with the word "beta" gives "3 (beta)".
// Positions are counted from 1, so callers looping from 0 add one.
std::string label(size_t position, const char* word) { return std::to_string(position) + " (" + word + ")"; }

void expectCount(const std::string& function, const std::vector<Value>& arguments, size_t expected) {
  if (arguments.size() != expected)
    throw WaveformGeneratorException(ErrorMessages::format(87, function, expected, arguments.size()));
}

// Both limits are inclusive. The message depends on how far apart they are: equal limits use 87,
// adjacent ones such as the 3 and 4 of sinc use 88, and wider ranges such as the 3 to 5 of rrc use
// 89.
void expectCounts(const std::string& function, const std::vector<Value>& arguments, size_t least, size_t most) {
  const size_t given = arguments.size();
  if (given >= least && given <= most) return;
  if (least == most) throw WaveformGeneratorException(ErrorMessages::format(87, function, least, given));
  if (least + 1 == most) throw WaveformGeneratorException(ErrorMessages::format(88, function, least, most, given));
  throw WaveformGeneratorException(ErrorMessages::format(89, function, least, most, given));
}

void expectAtLeast(const std::string& function, const std::vector<Value>& arguments, size_t least) {
  if (arguments.size() < least)
    throw WaveformGeneratorException(ErrorMessages::format(57, function, least, arguments.size()));
}

// Reads arguments[0], and arguments[1] in the amplitude form, without a bounds check, so the
// caller must have checked the argument count first. Reading the length also charges its samples,
// so this belongs once in each call that makes a waveform.
LengthAndAmplitude readLengthAndAmplitude(const WaveformGenerator& generator, const ArgumentForm& form,
                                          const std::vector<Value>& arguments, const std::string& function) {
  uint32_t length = generator.argToLength(arguments[0], "1 (length)", 1, function);
  // Without an amplitude argument the shape keeps its own scale, since a factor of 1.0 changes
  // nothing.
  double amplitude = form.amplitudeForm() ? generator.argToAmplitude(arguments[1], "2 (amplitude)", function) : 1.0;
  return {length, amplitude};
}

// Checks the count before anything is indexed, then reads length, amplitude, phase and periods in
// that order, which also decides which error a call with several bad arguments reports. The label
// and position of the periods travel in the result, so that a caller can refuse a value under the
// same name, as periodic does for 0.
PeriodicArguments readPeriodicArguments(const WaveformGenerator& generator, const std::vector<Value>& arguments,
                                        const std::string& function) {
  expectCounts(function, arguments, 3, 4);
  ArgumentForm form(arguments, arguments.size() == 4);
  LengthAndAmplitude leading = readLengthAndAmplitude(generator, form, arguments, function);
  PeriodicArguments read{leading.length,  leading.amplitude, 0.0, 0.0, form.label(3, "number of periods"),
                         form.position(3)};
  read.phase = generator.argToDouble(form.at(2), form.label(2, "phase offset"), function);
  read.periods = generator.argToDouble(form.at(3), read.periodsLabel, function);
  if (read.periods < 0)
    throw WaveformGeneratorValueException(ErrorMessages::format(90, read.periodsLabel, function), read.periodsPosition);
  return read;
}

}  // namespace waveforms

// This error carries no argument number of its own; the label in the text tells which argument is
// meant.
double WaveformGenerator::argToDouble(const Value& argument, const std::string& label,
                                      const std::string& function) const {
  if (argument.kind() == ValueKind::String)
    throw WaveformGeneratorException(ErrorMessages::format(81, label, function));
  return argument.toDouble();
}

double WaveformGenerator::argToAmplitude(const Value& argument, const std::string& label,
                                         const std::string& function) const {
  double amplitude = argToDouble(argument, label, function);
  if (amplitude > 1.0 || amplitude < -1.0) warn(ErrorMessages::format(80, function));
  return amplitude;
}

// The overflow exceptions of the numeric conversion are turned into errors that carry the argument
// number. For a 32-bit target, 3000000000 is reported as "positive" and -3000000000 as "negative".
// Other exceptions pass through unchanged.
int32_t WaveformGenerator::argToInt(const Value& argument, const std::string& label, uint64_t number,
                                    const std::string& function) const {
  if (argument.kind() == ValueKind::String)
    throw WaveformGeneratorException(ErrorMessages::format(81, label, function));
  try {
    return argument.toInt();
  } catch (const boost::numeric::negative_overflow&) {
    throw WaveformGeneratorValueException(ErrorMessages::format(92, label, function, "negative"), number);
  } catch (const boost::numeric::positive_overflow&) {
    throw WaveformGeneratorValueException(ErrorMessages::format(92, label, function, "positive"), number);
  }
}

// Unlike in argToInt, a value below the range gets message 90 rather than 92: -5 fails with 90,
// and 5000000000 with 92.
uint32_t WaveformGenerator::argToUint(const Value& argument, const std::string& label, uint64_t number,
                                      const std::string& function) const {
  if (argument.kind() == ValueKind::String)
    throw WaveformGeneratorException(ErrorMessages::format(81, label, function));
  try {
    return argument.toUint();
  } catch (const boost::numeric::negative_overflow&) {
    throw WaveformGeneratorValueException(ErrorMessages::format(90, label, function), number);
  } catch (const boost::numeric::positive_overflow&) {
    throw WaveformGeneratorValueException(ErrorMessages::format(92, label, function, "positive"), number);
  }
}

uint32_t WaveformGenerator::argToLength(const Value& argument, const std::string& label, uint64_t number,
                                        const std::string& function) const {
  const uint32_t length = argToUint(argument, label, number, function);
  // The device limit is tested first, so a waveform too long for the device fails with its
  // argument number before any work is charged for it. requireSamples charges on each call, so
  // converting the same length twice would pay for it twice.
  requireWaveMemory(1, length, number);
  requireSamples(1, length);
  return length;
}

void WaveformGenerator::requireWaveMemory(uint64_t channels, uint64_t length, uint64_t number) const {
  if (!fitsWaveMemory(channels, length)) throw WaveformGeneratorValueException(ErrorMessages::get(48), number);
}

// A waveform that fills the limit exactly still fits. The byte count comes from the device
// constants of the wavetable, not just from channels times length.
bool WaveformGenerator::fitsWaveMemory(uint64_t channels, uint64_t length) const {
  return waveformMemoryBytes(channels, length, wavetable_->constants()) <= waveMemoryLimit_;
}

void WaveformGenerator::requireSamples(uint64_t channels, uint64_t length) const {
  // A product beyond 64 bits asks for all there is, which is refused.
  const uint64_t most = std::numeric_limits<uint64_t>::max();
  // The division tests for overflow without overflowing itself, and the length test in front keeps
  // it from dividing by zero. Two channels of 2^63 samples give most / length = 1, and as 2 > 1
  // the product is replaced by the largest number.
  const uint64_t samples = length != 0 && channels > most / length ? most : channels * length;
  // The memory check runs even when no function is being called. It precedes the charge, so a
  // refused waveform costs no work.
  wavetable_->requireSampleMemory(samples);
  // price_ is set only while makeWaveform runs a function; elsewhere there is no rate to charge
  // by.
  if (!price_) return;
  const uint64_t units = price_->unitsFor(samples);
  if (units == 0) return;
  budget().noteSpender(calling_, units);
  budget().charge(units, price_->kind);
}

// Uses a fixed rate instead of price_, so it comes on top of what requireSamples charges for the
// result. The spender is the name last stored in calling_.
void WaveformGenerator::chargeSamplesRead(uint64_t samples) const {
  const uint64_t units = workRates::samplesRead.unitsFor(samples);
  if (units == 0) return;
  budget().noteSpender(calling_, units);
  budget().charge(units, workRates::samplesRead.kind);
}

// The records are filled in place, so pointers the caller already holds see the new samples. Null
// entries are not allowed, as each one is dereferenced.
void WaveformGenerator::makeSamples(std::span<const std::shared_ptr<Waveform>> waveforms) const {
  // Most inputs hold their samples already: the table is asked for the others only.
  for (const auto& waveform : waveforms)
    if (!waveform->signal.hasAllSamples()) wavetable_->makeSamples(*waveform);
}

std::shared_ptr<Waveform> WaveformGenerator::getWaveformArg(const Value& argument, const std::string& label,
                                                            uint64_t number, const std::string& function) const {
  if (argument.kind() != ValueKind::String)
    throw WaveformGeneratorException(ErrorMessages::format(82, label, function));
  return namedWaveform(argument.text(), number, function);
}

// `number` is the argument's position counted from 1 and also selects the held record. A number of
// 0 wraps to the largest unsigned value in the subtraction, fails the range test and goes to the
// look-up. A held record is used only if its name matches, so a wrong entry cannot replace the
// waveform that was asked for.
std::shared_ptr<Waveform> WaveformGenerator::namedWaveform(const std::string& name, uint64_t number,
                                                           const std::string& function) const {
  // A record the caller holds is the one the look-up would find, with its
  // samples: only the look-up's charge remains.
  if (number - 1 < heldInputs_.size())
    if (const std::shared_ptr<Waveform>& held = heldInputs_[number - 1]; held && held->name == name) {
      wavetable_->chargeFound(name.size());
      return held;
    }
  std::shared_ptr<Waveform> waveform = wavetable_->findWaveform(name);
  if (!waveform)
    throw WaveformGeneratorValueException(ErrorMessages::format(86, function, quotedProgramText(name)), number);
  // A record can be known by name before its samples are loaded, and callers read the samples
  // directly, so loading happens before it is returned.
  wavetable_->loadSamples(waveform);
  return waveform;
}

// The caller must have checked that there are at least `count` arguments and that these are
// strings. k is passed on as the argument number, so errors and held records refer to the right
// argument. The first unknown name ends the loop by throwing.
WaveformGenerator::Inputs WaveformGenerator::namedWaveforms(const Arguments& arguments, size_t count,
                                                            const std::string& function) const {
  Inputs waveforms;
  for (size_t k = 1; k <= count; ++k) waveforms.push_back(namedWaveform(arguments[k - 1].text(), k, function));
  return waveforms;
}

}  // namespace vexal::awg
