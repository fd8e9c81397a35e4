// What the waveform functions share: argument counts, labels and forms, and sample making (private to the generator).
#pragma once

#include "awg/device/Signal.h"
#include "awg/support/CompileBudget.h"
#include "awg/values/Value.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexal::awg {
class WaveformGenerator;
}

namespace vexal::awg::waveforms {

constexpr double pi = 3.141592653589793;
constexpr double twoPi = 6.283185307179586;
constexpr double fourPi = 12.566370614359172;

/// An argument's label in messages: its 1-based position and a word, "3 (sigma)".
std::string label(size_t position, const char* word);

/// Message 87 unless exactly `expected` arguments were given.
void expectCount(const std::string& function, const std::vector<Value>& arguments, size_t expected);
/// Unless `least` to `most` arguments were given, the message that names what is accepted: 87 for one
/// count, 88 for two ("3 or 4"), 89 for more ("3 to 5").
void expectCounts(const std::string& function, const std::vector<Value>& arguments, size_t least, size_t most);
/// Message 57 when fewer than `least` arguments were given.
void expectAtLeast(const std::string& function, const std::vector<Value>& arguments, size_t least);

/// The positions of a function that has a basic form and an amplitude form, in
/// which the amplitude is inserted as the second argument and every later
/// argument moves up by one.
class ArgumentForm {
 public:
  ArgumentForm(const std::vector<Value>& arguments, bool amplitudeForm)
      : arguments_(arguments),
        amplitudeForm_(amplitudeForm) {}
  bool amplitudeForm() const { return amplitudeForm_; }
  /// The position of the argument that stands at `basic` in the basic form.
  size_t position(size_t basic) const { return amplitudeForm_ && basic >= 2 ? basic + 1 : basic; }
  std::string label(size_t basic, const char* word) const { return waveforms::label(position(basic), word); }
  const Value& at(size_t basic) const { return arguments_[position(basic) - 1]; }

 private:
  const std::vector<Value>& arguments_;
  bool amplitudeForm_;
};

/// The leading arguments of a function with an amplitude form: the length
/// ("1 (length)") and the amplitude ("2 (amplitude)", 1.0 in the basic form).
struct LengthAndAmplitude {
  uint32_t length;
  double amplitude;
};
LengthAndAmplitude readLengthAndAmplitude(const WaveformGenerator& generator, const ArgumentForm& form,
                                          const std::vector<Value>& arguments, const std::string& function);

/// The arguments of the periodic functions ("cosine", "sine", "sawtooth",
/// "triangle"): 3 in the basic form, 4 with the amplitude; a negative number
/// of periods fails with message 90.
struct PeriodicArguments {
  uint32_t length;
  double amplitude;
  double phase;
  double periods;
  std::string periodsLabel;
  size_t periodsPosition;
};
PeriodicArguments readPeriodicArguments(const WaveformGenerator& generator, const std::vector<Value>& arguments,
                                        const std::string& function);

/// Samples between two questions to the compilation's cancellation in a
/// loop that makes or copies samples.
constexpr uint64_t samplesBetweenPolls = CompileBudget::pollItems;

/// Asks the budget's cancellation (which ends the compilation) as a loop over
/// samples does (`CompileBudget::stopIfCancelledAt`); without a budget nothing is asked.
inline void pollCancellation(const CompileBudget* budget, uint64_t position) {
  if (budget) budget->stopIfCancelledAt(position);
}

/// A one-channel signal of `sample(i)` for i from 0 to length - 1, markers 0.
template <typename Sample>
Signal sampled(uint32_t length, Sample sample, const CompileBudget* budget = nullptr) {
  Signal signal{uint64_t{length}};
  for (uint32_t i = 0; i < length; ++i) {
    pollCancellation(budget, i);
    signal.append(sample(static_cast<double>(i)), 0);
  }
  return signal;
}

}  // namespace vexal::awg::waveforms
