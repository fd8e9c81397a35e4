// The argument checks shared by the waveform functions.
#include "awg/waveforms/ArgumentForms.h"
#include "awg/waveforms/WaveformGenerator.h"

#include "awg/messages/ErrorMessages.h"
#include "awg/waveforms/WaveformExceptions.h"
#include "awg/waveforms/Wavetable.h"

#include <boost/numeric/conversion/converter_policies.hpp>

#include <algorithm>

namespace vexal::awg {

namespace waveforms {

// Position 2 with the word "width" gives "2 (width)", the form in which the messages below name an
// argument.
std::string label(size_t position, const char *word) { return std::to_string(position) + " (" + word + ")"; }

void expectCount(const std::string &function, const std::vector<Value> &arguments, size_t expected) {
  if (arguments.size() != expected)
    throw WaveformGeneratorException(ErrorMessages::format(87, function, expected, arguments.size()));
}

// The message shows `named` in place of the accepted counts, so the caller must keep that text in
// step with the list.
void expectCounts(const std::string &function, const std::vector<Value> &arguments,
                  std::initializer_list<size_t> accepted, const std::string &named) {
  if (std::find(accepted.begin(), accepted.end(), arguments.size()) == accepted.end())
    throw WaveformGeneratorException(ErrorMessages::format(87, function, named, arguments.size()));
}

void expectAtLeast(const std::string &function, const std::vector<Value> &arguments, size_t least) {
  if (arguments.size() < least)
    throw WaveformGeneratorException(ErrorMessages::format(57, function, least, arguments.size()));
}

} // namespace waveforms

// Only strings are refused here; an exception from the conversion of another kind passes through
// to the caller.
double WaveformGenerator::argToDouble(const Value &argument, const std::string &label,
                                      const std::string &function) const {
  if (argument.kind() == ValueKind::String)
    throw WaveformGeneratorException(ErrorMessages::format(81, label, function));
  return argument.toDouble();
}

// An amplitude outside -1 to 1 only warns and is returned unclipped: 1.5 warns and stays 1.5,
// while exactly 1.0 or -1.0 gives no warning.
double WaveformGenerator::argToAmplitude(const Value &argument, const std::string &label,
                                         const std::string &function) const {
  double amplitude = argToDouble(argument, label, function);
  if (amplitude > 1.0 || amplitude < -1.0)
    warn(ErrorMessages::format(80, function));
  return amplitude;
}

// A string throws WaveformGeneratorException, a number that does not fit throws
// WaveformGeneratorValueException with `number` as its position. The two types are unrelated, so a
// caller that catches one still lets the other through.
int32_t WaveformGenerator::argToInt(const Value &argument, const std::string &label, uint64_t number,
                                    const std::string &function) const {
  if (argument.kind() == ValueKind::String)
    throw WaveformGeneratorException(ErrorMessages::format(81, label, function));
  // Boost's two overflow types are siblings, neither derived from the other, so the order of the
  // handlers does not matter; they only choose the direction named in the message.
  try {
    return argument.toInt();
  } catch (const boost::numeric::negative_overflow &) {
    throw WaveformGeneratorValueException(ErrorMessages::format(92, label, function, "negative"), number);
  } catch (const boost::numeric::positive_overflow &) {
    throw WaveformGeneratorValueException(ErrorMessages::format(92, label, function, "positive"), number);
  }
}

uint32_t WaveformGenerator::argToUint(const Value &argument, const std::string &label, uint64_t number,
                                      const std::string &function) const {
  if (argument.kind() == ValueKind::String)
    throw WaveformGeneratorException(ErrorMessages::format(81, label, function));
  try {
    return argument.toUint();
  } catch (const boost::numeric::negative_overflow &) {
    // Falling below an unsigned range always means a negative value, so this message needs no
    // direction word, unlike the one for signed integers.
    throw WaveformGeneratorValueException(ErrorMessages::format(90, label, function), number);
  } catch (const boost::numeric::positive_overflow &) {
    throw WaveformGeneratorValueException(ErrorMessages::format(92, label, function, "positive"), number);
  }
}

// A waveform is passed by its name, so here a string is required where the number checks refuse
// one.
std::shared_ptr<Waveform> WaveformGenerator::getWaveformArg(const Value &argument, const std::string &label,
                                                            uint64_t number, const std::string &function) const {
  if (argument.kind() != ValueKind::String)
    throw WaveformGeneratorException(ErrorMessages::format(82, label, function));
  const std::string name = argument.toString();
  // Checked before the look-up because getWaveform returns null for an unknown name and
  // loadSamples dereferences what it is given.
  if (!wavetable_->hasWaveform(name))
    throw WaveformGeneratorValueException(ErrorMessages::format(86, function, name), number);
  std::shared_ptr<Waveform> waveform = wavetable_->getWaveform(name);
  // The look-up reads a binary file still unread but not a text file, whose samples are read here;
  // without this step the caller could get a waveform with no samples.
  wavetable_->loadSamples(waveform);
  return waveform;
}

} // namespace vexal::awg
