/*
 * Maps the waveform function names of the sequencer language to member functions and runs them on
 * evaluated arguments. A call finds its entry, warns if the name is deprecated, and shares an
 * earlier equal result where the entry allows it. Otherwise makeWaveform charges the call, sets
 * price_ and calling_ for requireSamples to charge by, runs the function and stores its signal in
 * the wavetable. Records handed in with a call stay in heldInputs_ until it ends, so that
 * namedWaveform can use them. This state belongs to the generator object, not to the single call.
 */
#include "awg/wavegen/WaveformGenerator.h"

#include "awg/messages/ErrorMessages.h"
#include "awg/waveforms/WaveformExceptions.h"
#include "awg/waveforms/Wavetable.h"

#include <unordered_map>

namespace vexal::awg {
namespace {

using Member = Signal (WaveformGenerator::*)(const WaveformGenerator::Arguments&);

/// The price of samples that a function computes in about the time of a
/// unit of work, `perUnit` of them, beyond what a copy of them costs: the
/// nanoseconds of a unit when measured.
constexpr WorkRate samples(uint64_t perUnit, double nanoseconds) {
  // The rate reads as one unit for `perUnit` samples, so a smaller number means a dearer function:
  // at samples(2, ...) a sample costs four times as many units as at samples(8, ...).
  return WorkRate{WorkKind::waveforms, 1, perUnit, nanoseconds};
}

/// A waveform function and the price of its samples.
struct Entry {
  const char* name;
  Member member;
  WorkRate price;
};

}  // namespace

// The two name sets are filled in the initializer list because the loop at the end of the body
// derives each entry's flags from them. A new function needs a registry row, and one whose equal
// calls must not share a waveform also needs its name in neverReused_.
WaveformGenerator::WaveformGenerator(std::shared_ptr<Wavetable> wavetable, WarningCallback warning)
    : wavetable_(std::move(wavetable)),
      warning_(std::move(warning)),
      deprecatedNames_{{"mask", "marker"}, {"rand", "randomGauss"}},
      neverReused_{"placeholder", "rand", "randomGauss", "randomUniform"} {
  // Each function's price, rounded towards the dearer, with the nanoseconds a
  // unit took (`BM_WorkUnitCost`; functions not measured alone as their kin).
  const WorkRate copies = workRates::copiedSamples;
  const WorkRate copiesOfInputs = workRates::samplesCopied;
  const Entry registry[] = {
      {"blackman", &WaveformGenerator::blackman, samples(4, 250)},
      {"chirp", &WaveformGenerator::chirp, samples(4, 260)},
      {"cosine", &WaveformGenerator::cosine, samples(4, 250)},
      {"drag", &WaveformGenerator::drag, samples(8, 250)},
      {"gauss", &WaveformGenerator::gauss, samples(8, 250)},
      {"hamming", &WaveformGenerator::hamming, samples(8, 250)},
      {"hann", &WaveformGenerator::hann, samples(8, 250)},
      {"add", &WaveformGenerator::add, copiesOfInputs},
      {"circshift", &WaveformGenerator::circshift, copiesOfInputs},
      {"cut", &WaveformGenerator::cut, copiesOfInputs},
      {"filter", &WaveformGenerator::filter, copies},  // and its multiply-adds
      {"flip", &WaveformGenerator::flip, copiesOfInputs},
      {"interleave", &WaveformGenerator::interleaveOneChannel, copiesOfInputs},
      {"ones", &WaveformGenerator::ones, copies},
      {"ramp", &WaveformGenerator::ramp, samples(16, 250)},
      {"rect", &WaveformGenerator::rect, copies},
      {"rrc", &WaveformGenerator::rrc, samples(2, 55)},
      {"sawtooth", &WaveformGenerator::sawtooth, samples(8, 250)},
      {"sinc", &WaveformGenerator::sinc, samples(4, 50)},
      {"sine", &WaveformGenerator::sine, samples(4, 210)},
      {"triangle", &WaveformGenerator::triangle, samples(8, 250)},
      {"vect", &WaveformGenerator::vect, copies},
      {"zeros", &WaveformGenerator::zeros, copies},
      {"join", &WaveformGenerator::join, copiesOfInputs},
      {"lfsrGaloisMarker", &WaveformGenerator::lfsrGaloisMarker, samples(8, 250)},
      {"marker", &WaveformGenerator::marker, copies},
      {"multiply", &WaveformGenerator::multiply, copiesOfInputs},
      {"scale", &WaveformGenerator::scale, copiesOfInputs},
      {"mask", &WaveformGenerator::mask, copies},
      {"placeholder", &WaveformGenerator::placeholder, copies},
      {"randomGauss", &WaveformGenerator::randomGauss, samples(2, 180)},
      {"rand", &WaveformGenerator::rand, samples(2, 250)},
      {"randomUniform", &WaveformGenerator::randomUniform, samples(8, 250)},
  };
  // The flags are worked out once here, so a call needs no further set look-ups. "rand" becomes
  // not reused and deprecated, "mask" reused and deprecated, and "gauss" reused and not
  // deprecated.
  for (const auto& [name, member, price] : registry)
    functions_.emplace(name, Function{member, price, neverReused_.count(name) == 0, deprecatedNames_.count(name) != 0});
}

void WaveformGenerator::warn(const std::string& text) const {
  // The callback may be empty, and calling an empty std::function would throw.
  if (warning_) warning_(text);
}

bool WaveformGenerator::isFunction(const std::string& name) const {
  return functions_.count(name) != 0 || deprecatedNames_.count(name) != 0;
}

template <typename Run>
std::shared_ptr<Waveform> WaveformGenerator::makeWaveform(const std::string& name, const Arguments& arguments,
                                                          const Run& run, const WorkRate& price) {
  // The call itself (its arguments checked, its signal made and stored) is
  // work; its samples are charged at its rate when it asks for them.
  budget().spend(workRates::waveformCall, 1);
  // Only the address is kept, so the price must live until the function has run. Registered prices
  // do, as they sit in functions_, which is filled only in the constructor.
  price_ = &price;
  calling_ = name;
  // A destructor clears the pointer, so it is also cleared when the function throws. Otherwise a
  // later requireSamples outside a call would charge by an old price.
  struct Reset {
    const WorkRate*& price;
    ~Reset() { price = nullptr; }
  } reset{price_};
  // If the function throws, nothing is stored under the name, but the charge for the call stays.
  Signal signal = run(arguments);
  // The name and arguments are stored with the signal, since findGeneratedWaveform looks for an
  // earlier result by both.
  return wavetable_->addGeneratedWaveform(std::move(signal), name, arguments);
}

std::shared_ptr<Waveform> WaveformGenerator::call(const std::string& name, const Arguments& arguments,
                                                  bool foundAgainMissed) {
  // Every deprecated name is a registered function's.
  auto function = functions_.find(name);
  if (function == functions_.end())
    throw WaveformGeneratorValueException(ErrorMessages::format(206, quotedProgramText(name)), 0);
  // The warning comes before the search for an earlier result, so each call of a deprecated name
  // warns, even when its waveform is shared. The `at` cannot fail, because the flag was set from
  // the same map.
  if (function->second.deprecated) warn(ErrorMessages::format(51, name, deprecatedNames_.at(name)));
  return generateWaveform(name, arguments, function->second, foundAgainMissed);
}

std::shared_ptr<Waveform> WaveformGenerator::call(const std::string& name, const Arguments& arguments,
                                                  std::span<const std::shared_ptr<Waveform>> inputs,
                                                  bool foundAgainMissed) {
  // Empties the span on return and on an exception alike. A span does not own its elements, so
  // keeping it after the call could leave it pointing at records the caller has released.
  struct Held {
    std::span<const std::shared_ptr<Waveform>>& inputs;
    ~Held() { inputs = {}; }
  } held{heldInputs_};
  heldInputs_ = inputs;
  return call(name, arguments, foundAgainMissed);
}

std::shared_ptr<Waveform> WaveformGenerator::generateWaveform(const std::string& name, const Arguments& arguments,
                                                              const Function& function, bool foundAgainMissed) {
  // For a function that is not reused the search is skipped altogether, so two equal
  // "randomUniform" calls each draw their own samples.
  if (function.reused)
    if (auto earlier = wavetable_->findGeneratedWaveform(name, arguments, foundAgainMissed)) {
      // The shared record counts its uses; a new waveform does not pass through here.
      ++earlier->useCount;
      return earlier;
    }
  return makeWaveform(
      name, arguments, [this, run = function.run](const Arguments& values) { return (this->*run)(values); },
      function.price);
}

// Serves functions without a registry entry, such as grow, so reuse is decided by looking up the
// name in neverReused_ and the caller supplies the price. The name must identify the function,
// because an earlier result with the same name and equal arguments is returned without running it.
std::shared_ptr<Waveform> WaveformGenerator::generateWaveform(const std::string& name, const Arguments& arguments,
                                                              const WaveformFunction& function, const WorkRate& price) {
  if (neverReused_.count(name) == 0)
    if (auto earlier = wavetable_->findGeneratedWaveform(name, arguments)) {
      ++earlier->useCount;
      return earlier;
    }
  return makeWaveform(name, arguments, function, price);
}

EvalResultsPtr WaveformGenerator::evaluate(const std::string& name, const Arguments& arguments) {
  std::shared_ptr<Waveform> waveform = call(name, arguments);
  auto result = newResults();
  // The name is read from the record here, before the next line moves the pointer away.
  result->values.push_back(EvalResultValue{varWave, kindNone, Value(waveform->name), -1});
  result->targetWave = std::move(waveform);
  return result;
}

// Goes through `call`, so an equal earlier "zeros" waveform is shared instead of made again, and
// in that case the load mark is set on the shared record.
void WaveformGenerator::makeZeros(uint32_t length) {
  std::shared_ptr<Waveform> zeros = call("zeros", {Value(static_cast<unsigned int>(length))});
  wavetable_->getWaveform(zeros->name)->load = true;
}

CompileBudget& WaveformGenerator::budget() const { return wavetable_->budget(); }

}  // namespace vexal::awg
