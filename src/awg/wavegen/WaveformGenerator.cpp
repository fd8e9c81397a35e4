#include "awg/wavegen/WaveformGenerator.h"

#include "awg/messages/ErrorMessages.h"
#include "awg/waveforms/WaveformExceptions.h"
#include "awg/waveforms/Wavetable.h"

#include <unordered_map>

namespace vexal::awg {
namespace {

using Member = Signal (WaveformGenerator::*)(const WaveformGenerator::Arguments&);

/// Units of work of a call of a waveform function, besides its samples.
constexpr uint64_t callUnits = 16;

/// Samples a function computes in about the time of a unit of work, beyond
/// what a copy of them costs (which the samples' memory bounds): measured,
/// and rounded towards the dearer.
uint64_t samplesPerUnit(const std::string& function) {
  static const std::unordered_map<std::string, uint64_t> rates{
      {"sine", 4},
      {"cosine", 4},
      {"sawtooth", 8},
      {"triangle", 8},
      {"gauss", 8},
      {"drag", 8},
      {"hann", 8},
      {"hamming", 8},
      {"ramp", 16},
      {"sinc", 4},
      {"rrc", 4},
      {"chirp", 4},
      {"blackman", 4},
      {"randomUniform", 8},
      {"randomGauss", 4},
      {"rand", 2},
      {"lfsrGaloisMarker", 8},
  };
  auto rate = rates.find(function);
  return rate == rates.end() ? 0 : rate->second;
}

}  // namespace

WaveformGenerator::WaveformGenerator(std::shared_ptr<Wavetable> wavetable, WarningCallback warning)
    : wavetable_(std::move(wavetable)),
      warning_(std::move(warning)),
      deprecatedNames_{{"mask", "marker"}, {"rand", "randomGauss"}},
      neverReused_{"placeholder", "rand", "randomGauss", "randomUniform"} {
  const std::pair<const char*, Member> registry[] = {
      {"blackman", &WaveformGenerator::blackman},
      {"chirp", &WaveformGenerator::chirp},
      {"cosine", &WaveformGenerator::cosine},
      {"drag", &WaveformGenerator::drag},
      {"gauss", &WaveformGenerator::gauss},
      {"hamming", &WaveformGenerator::hamming},
      {"hann", &WaveformGenerator::hann},
      {"add", &WaveformGenerator::add},
      {"circshift", &WaveformGenerator::circshift},
      {"cut", &WaveformGenerator::cut},
      {"filter", &WaveformGenerator::filter},
      {"flip", &WaveformGenerator::flip},
      {"interleave", &WaveformGenerator::interleaveOneChannel},
      {"ones", &WaveformGenerator::ones},
      {"ramp", &WaveformGenerator::ramp},
      {"rect", &WaveformGenerator::rect},
      {"rrc", &WaveformGenerator::rrc},
      {"sawtooth", &WaveformGenerator::sawtooth},
      {"sinc", &WaveformGenerator::sinc},
      {"sine", &WaveformGenerator::sine},
      {"triangle", &WaveformGenerator::triangle},
      {"vect", &WaveformGenerator::vect},
      {"zeros", &WaveformGenerator::zeros},
      {"join", &WaveformGenerator::join},
      {"lfsrGaloisMarker", &WaveformGenerator::lfsrGaloisMarker},
      {"marker", &WaveformGenerator::marker},
      {"multiply", &WaveformGenerator::multiply},
      {"scale", &WaveformGenerator::scale},
      {"mask", &WaveformGenerator::mask},
      {"placeholder", &WaveformGenerator::placeholder},
      {"randomGauss", &WaveformGenerator::randomGauss},
      {"rand", &WaveformGenerator::rand},
      {"randomUniform", &WaveformGenerator::randomUniform},
  };
  for (const auto& [name, member] : registry)
    functions_.emplace(name,
                       [this, member = member](const Arguments& arguments) { return (this->*member)(arguments); });
}

void WaveformGenerator::warn(const std::string& text) const {
  if (warning_) warning_(text);
}

bool WaveformGenerator::isFunction(const std::string& name) const {
  return functions_.count(name) != 0 || deprecatedNames_.count(name) != 0;
}

std::shared_ptr<Waveform> WaveformGenerator::call(const std::string& name, const Arguments& arguments) {
  auto deprecated = deprecatedNames_.find(name);
  if (deprecated != deprecatedNames_.end()) warn(ErrorMessages::format(51, name, deprecated->second));
  auto function = functions_.find(name);
  if (function == functions_.end()) throw WaveformGeneratorValueException(ErrorMessages::format(206, name), 0);
  return generateWaveform(name, arguments, function->second);
}

std::shared_ptr<Waveform> WaveformGenerator::generateWaveform(const std::string& name, const Arguments& arguments,
                                                              WaveformFunction function) {
  if (neverReused_.count(name) == 0)
    if (auto earlier = wavetable_->findGeneratedWaveform(name, arguments)) {
      ++earlier->useCount;
      return earlier;
    }
  // The call itself (its arguments checked, its signal made and stored) is
  // work; its samples are charged at its rate when it asks for them.
  budget().spend(callUnits);
  samplesPerUnit_ = samplesPerUnit(name);
  calling_ = name;
  struct Reset {
    uint64_t& rate;
    ~Reset() { rate = 0; }
  } reset{samplesPerUnit_};
  Signal signal = function(arguments);
  return wavetable_->addGeneratedWaveform(std::move(signal), name, arguments);
}

EvalResultsPtr WaveformGenerator::evaluate(const std::string& name, const Arguments& arguments) {
  std::shared_ptr<Waveform> waveform = call(name, arguments);
  auto result = newResults();
  result->values.push_back(EvalResultValue{varWave, kindNone, Value(waveform->name), -1});
  result->targetWave = waveform;
  return result;
}

void WaveformGenerator::makeZeros(uint32_t length) {
  std::shared_ptr<Waveform> zeros = call("zeros", {Value(static_cast<unsigned int>(length))});
  wavetable_->getWaveform(zeros->name)->load = true;
}

CompileBudget& WaveformGenerator::budget() const { return wavetable_->budget(); }

bool WaveformGenerator::cancelled(size_t sample) const { return sample % 65536 == 0 && budget().cancelled(); }

}  // namespace vexal::awg
