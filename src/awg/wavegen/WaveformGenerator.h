// The waveform functions of the sequencer language: registry, calls, reuse and argument checks.
#pragma once

#include "awg/device/Signal.h"
#include "awg/results/EvalResults.h"
#include "awg/support/CompileBudget.h"
#include "awg/values/Value.h"

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexal::awg {

class Waveform;
class Wavetable;

/// Runs the waveform functions of the language ("gauss", "add", "randomUniform",
/// ...) on evaluated argument values at compile time and stores their results
/// in the compilation's wavetable, reusing an identical earlier result. Errors
/// are WaveformGeneratorException (a malformed call) and
/// WaveformGeneratorValueException (a bad value, with its argument number);
/// warnings go to the warning callback.
class WaveformGenerator {
 public:
  using Arguments = std::vector<Value>;
  using WaveformFunction = std::function<Signal(const Arguments&)>;
  using WarningCallback = std::function<void(const std::string&)>;

  WaveformGenerator(std::shared_ptr<Wavetable> wavetable, WarningCallback warning);
  WaveformGenerator(const WaveformGenerator&) = delete;
  WaveformGenerator& operator=(const WaveformGenerator&) = delete;

  /// Runs the named function (deprecated names warn first) and returns its
  /// waveform; an unknown name fails with message 206 and argument number 0.
  /// `foundAgainMissed` as for Wavetable::findGeneratedWaveform.
  std::shared_ptr<Waveform> call(const std::string& name, const Arguments& arguments, bool foundAgainMissed = false);
  /// `call` given the records of its wave arguments, where the caller holds
  /// the one the table registers under an argument's name (a generated
  /// waveform that is no file; null, or past the end, where none is held):
  /// taken without a second look-up of the name, charged as that look-up.
  std::shared_ptr<Waveform> call(const std::string& name, const Arguments& arguments,
                                 std::span<const std::shared_ptr<Waveform>> inputs, bool foundAgainMissed);
  /// `call`, wrapped for the compiler: one wave value naming the waveform.
  EvalResultsPtr evaluate(const std::string& name, const Arguments& arguments);
  /// An earlier waveform of the same function and equal arguments (unless the
  /// function is never reused), else the function's result stored anew.
  /// `price` is that of the samples it computes (see `requireSamples`).
  std::shared_ptr<Waveform> generateWaveform(const std::string& name, const Arguments& arguments,
                                             const WaveformFunction& function, const WorkRate& price);
  /// Whether the name is a waveform function, deprecated names included.
  bool isFunction(const std::string& name) const;
  /// Whether a call of the name is only a look-up when an equal call made its
  /// waveform before: a function that warns of nothing and whose equal calls
  /// share their waveform.
  bool reusesWithoutWarning(const std::string& name) const {
    auto function = functions_.find(name);
    return function != functions_.end() && function->second.reused && !function->second.deprecated;
  }
  /// A zero waveform of the length, marked for loading.
  void makeZeros(uint32_t length);

  /// The compilation's budget, that of its wavetable: the functions charge
  /// the samples they compute beyond a copy's cost as work, and the random
  /// functions ask its cancellation.
  CompileBudget& budget() const;
  /// The compilation's random engine of the random functions; until one is
  /// given the generator draws from its own engine, seeded like a fresh one.
  void setRandomEngine(std::mt19937_64& engine) { randomEngine_ = &engine; }
  /// The most bytes of wave memory one waveform may take: the device memory
  /// a program image fills (until set, the largest of any device type).
  void setWaveMemoryLimit(uint64_t bytes) { waveMemoryLimit_ = bytes; }

  // Argument checks shared by the functions. `label` names the argument in
  // messages ("2 (amplitude)"), `function` is the calling function's name.

  /// A number as double; a string fails with message 81.
  double argToDouble(const Value& argument, const std::string& label, const std::string& function) const;
  /// argToDouble, warning with message 80 beyond +-1.0 (the value is kept).
  double argToAmplitude(const Value& argument, const std::string& label, const std::string& function) const;
  /// A number as 32-bit integer; message 81 for a string, 92 on overflow.
  int32_t argToInt(const Value& argument, const std::string& label, uint64_t number, const std::string& function) const;
  /// A number as 32-bit unsigned; message 81 for a string, 90 when negative,
  /// 92 when too large.
  uint32_t argToUint(const Value& argument, const std::string& label, uint64_t number,
                     const std::string& function) const;
  /// argToUint of the length in samples of a one-channel waveform about to be
  /// made, checked with requireWaveMemory and requireSamples.
  uint32_t argToLength(const Value& argument, const std::string& label, uint64_t number,
                       const std::string& function) const;
  /// Message 48 (with the argument number) when a waveform of that many
  /// channels and samples would not fit into the device's memory: asked
  /// before its samples are made, whose memory is many times that.
  void requireWaveMemory(uint64_t channels, uint64_t length, uint64_t number) const;
  /// Whether `requireWaveMemory` lets a waveform of that many channels and
  /// samples through.
  bool fitsWaveMemory(uint64_t channels, uint64_t length) const;
  /// Fails with the compiler's memory text (CompileLimitException) when the
  /// samples of a waveform of that many channels and samples would take the
  /// samples the compilation holds past its limit: asked before they are made.
  /// The work of computing them, at the rate of the function being called,
  /// is charged here too.
  void requireSamples(uint64_t channels, uint64_t length) const;
  /// Charges the samples of its inputs that the function being called reads
  /// one by one (over all channels) at `workRates::samplesRead`: a function
  /// of many inputs reads all of them, however short its result.
  void chargeSamplesRead(uint64_t samples) const;
  /// Gives the placeholders among the waveforms their zero samples, asked for
  /// first, before a function reads their samples.
  void makeSamples(std::span<const std::shared_ptr<Waveform>> waveforms) const;
  /// The named waveform with its samples loaded; message 86 for an unknown
  /// name, 82 for a number.
  std::shared_ptr<Waveform> getWaveformArg(const Value& argument, const std::string& label, uint64_t number,
                                           const std::string& function) const;

  // Functions not registered by name: the play built-ins bind them themselves.

  /// The waveform (first argument) zero-extended or cut to a length (second,
  /// an unsigned value); always warns that lengths differ.
  Signal grow(const Arguments& arguments);
  /// The waveforms as the channels of one multi-channel signal, optionally at
  /// least a length (a last, unsigned argument).
  Signal interleave(const Arguments& arguments);
  /// `interleave`, the result taken as one channel that holds all samples.
  Signal interleaveOneChannel(const Arguments& arguments);

  /// The periodic triangle behind "sawtooth" (rising fraction 1) and "triangle"
  /// (0.5); the number of periods must not be 0. A budget's cancellation is
  /// asked while the samples are made.
  static Signal triangleWave(uint32_t length, double amplitude, double periods, double risingFraction, double phase,
                             const CompileBudget* budget = nullptr);
  /// The signal in reversed time order, frames kept whole.
  static Signal reverseSignal(const Signal& source);

 private:
  void warn(const std::string& text) const;
  /// The waveform of that name with its samples loaded; message 86 with the
  /// argument number for an unknown name.
  std::shared_ptr<Waveform> namedWaveform(const std::string& name, uint64_t number, const std::string& function) const;
  /// The waveforms of a call's arguments, held without an allocation for the
  /// few that most calls name.
  using Inputs = boost::container::small_vector<std::shared_ptr<Waveform>, 4>;
  /// The waveforms of the arguments 1 to count (all of them strings).
  Inputs namedWaveforms(const Arguments& arguments, size_t count, const std::string& function) const;
  std::mt19937_64& randomEngine() { return *randomEngine_; }

  // Pulse shapes, chirp and windows.
  Signal gauss(const Arguments& arguments);
  Signal drag(const Arguments& arguments);
  Signal cosine(const Arguments& arguments);
  Signal chirp(const Arguments& arguments);
  Signal blackman(const Arguments& arguments);
  Signal hamming(const Arguments& arguments);
  Signal hann(const Arguments& arguments);
  Signal pulse(const Arguments& arguments, const std::string& function, bool derivative);
  Signal window(const Arguments& arguments, const std::string& function);

  // Shifting, cutting, flipping, filtering.
  Signal circshift(const Arguments& arguments);
  Signal cut(const Arguments& arguments);
  Signal flip(const Arguments& arguments);
  Signal filter(const Arguments& arguments);

  // Shaped functions.
  Signal zeros(const Arguments& arguments);
  Signal ones(const Arguments& arguments);
  Signal rect(const Arguments& arguments);
  Signal ramp(const Arguments& arguments);
  Signal sine(const Arguments& arguments);
  Signal sawtooth(const Arguments& arguments);
  Signal triangle(const Arguments& arguments);
  Signal sinc(const Arguments& arguments);
  Signal rrc(const Arguments& arguments);
  Signal vect(const Arguments& arguments);
  Signal constant(const Arguments& arguments, const std::string& function, double level);
  Signal periodic(const Arguments& arguments, const std::string& function, double risingFraction);

  // Combining, marker and random functions.
  Signal add(const Arguments& arguments);
  Signal join(const Arguments& arguments);
  Signal multiply(const Arguments& arguments);
  Signal scale(const Arguments& arguments);
  Signal marker(const Arguments& arguments);
  Signal mask(const Arguments& arguments);
  Signal markerSignal(const Arguments& arguments, const std::string& function, const char* lengthLabel,
                      const char* valueLabel);
  Signal lfsrGaloisMarker(const Arguments& arguments);
  Signal placeholder(const Arguments& arguments);
  Signal rand(const Arguments& arguments);
  Signal randomGauss(const Arguments& arguments);
  Signal randomUniform(const Arguments& arguments);

  std::shared_ptr<Wavetable> wavetable_;
  WarningCallback warning_;
  /// A registered function and the price of its samples.
  struct Function {
    Signal (WaveformGenerator::*run)(const Arguments&);
    WorkRate price;
    /// Whether equal calls share one waveform (not so for random ones).
    bool reused = true;
    /// Whether the name is a deprecated one (see deprecatedNames_).
    bool deprecated = false;
  };
  /// Makes the waveform of a call that found none to share, charging the call;
  /// `run` makes its signal from the arguments.
  template <typename Run>
  std::shared_ptr<Waveform> makeWaveform(const std::string& name, const Arguments& arguments, const Run& run,
                                         const WorkRate& price);
  /// `generateWaveform` of a registered function, whose entry tells whether it is reused.
  std::shared_ptr<Waveform> generateWaveform(const std::string& name, const Arguments& arguments,
                                             const Function& function, bool foundAgainMissed);
  /// The price of the samples of the function being called (see requireSamples); none outside a call.
  const WorkRate* price_ = nullptr;
  /// The records handed to `call` with its arguments, while it runs.
  std::span<const std::shared_ptr<Waveform>> heldInputs_;
  std::string calling_;
  boost::unordered_flat_map<std::string, Function> functions_;
  std::unordered_map<std::string, std::string> deprecatedNames_;
  std::set<std::string> neverReused_;
  std::mt19937_64 ownRandomEngine_;
  std::mt19937_64* randomEngine_ = &ownRandomEngine_;
  uint64_t waveMemoryLimit_ = 0x80000000;
};

}  // namespace vexal::awg
