// Operations on waveform operands: constant waves, two-waveform functions,
// scaling, and what the evaluation needs of the wavetable.
#include "awg/eval/Compiler.h"

#include "awg/eval/Operands.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/symbols/Resources.h"
#include "awg/waveforms/Waveform.h"
#include "awg/waveforms/WaveformExceptions.h"
#include "awg/waveforms/Wavetable.h"
#include "awg/wavegen/WaveformGenerator.h"

#include <string>
#include <string_view>

namespace vexal::awg {

using namespace operands;

namespace {

/// A call text for the waveform index: long argument lists end after the
/// ninth argument with " ...)". Written from the call's text without keeping
/// it there as well; a text cut is copied to its own size, so that the
/// waveform does not hold the whole call's text for its life.
std::string indexCallText(const ResultText& text) {
  std::string out;
  out.reserve(text.size());
  text.writeTo(out);
  size_t ninth = out.find(',');
  for (int commas = 1; commas < 9 && ninth != std::string::npos; ++commas) ninth = out.find(',', ninth + 1);
  if (ninth == std::string::npos || out.find(',', ninth + 1) == std::string::npos) return out;
  constexpr std::string_view cut = " ...)";
  std::string shown;
  shown.reserve(ninth + cut.size());
  shown.append(out, 0, ninth).append(cut);
  return shown;
}

}  // namespace

void Compiler::keepCallText(const std::shared_ptr<Waveform>& waveform, const ResultText& text) {
  // A waveform made by this call shows its text at once, as does one that
  // several calls share the first time: a loop that makes a new waveform in
  // every iteration keeps no texts. Only the texts of waveforms found again
  // wait, one a waveform, for the latest call.
  if (waveform->useCount <= 1) {
    waveform->functionText = indexCallText(text);
    return;
  }
  callTexts_.insert_or_assign(waveform, text);
}

void Compiler::writeCallText(const std::shared_ptr<Waveform>& waveform) {
  auto kept = callTexts_.find(waveform);
  if (kept == callTexts_.end()) return;
  waveform->functionText = indexCallText(kept->second);
  callTexts_.erase(kept);
}

void Compiler::writeCallTexts() noexcept {
  for (auto& [waveform, text] : callTexts_) {
    try {
      waveform->functionText = indexCallText(text);
    } catch (const std::bad_alloc&) {
      // Out of memory at the end of a compilation that ran out of it: the
      // waveform keeps the text of an earlier call.
    }
  }
  callTexts_.clear();
}

EvalResultsPtr Compiler::callWaveformFunction(const std::string& function, const std::vector<Value>& arguments) {
  try {
    return waveformGenerator_->evaluate(function, arguments);
  } catch (const WaveformGeneratorException& e) {
    fail(e.what());
  } catch (const WaveformGeneratorValueException& e) {
    fail(e.what());
  }
  return newResults();
}

int Compiler::waveLength(const EvalResults& wave) {
  return static_cast<int>(wavetable_->getWaveformLength(valueOf(wave).toString()));
}

bool Compiler::hasWaveform(const std::string& name) { return wavetable_->hasWaveform(name); }

std::string Compiler::newGeneratedWaveform(const std::string& variable) {
  return wavetable_->newGeneratedWaveform(variable)->name;
}

void Compiler::writeWaveElement(const EvalResults& target, const EvalResults& value, const std::string& variable,
                                Resources& scope) {
  std::shared_ptr<Waveform> waveform = target.targetWave;
  if (!waveform) {
    fail(ErrorMessages::format(223, quotedProgramText(variable)));
    return;
  }
  // A waveform that equal calls share is copied first, so that the other
  // holders keep their samples.
  if (waveform->useCount >= 2) {
    writeCallText(waveform);  // the copy shows the call that made it
    std::shared_ptr<Waveform> copy = wavetable_->copyWaveform(waveform);
    --waveform->useCount;
    scope.assignWave(variable, copy->name, valueKindOf(value));
    waveform = copy;
  }
  const size_t position = static_cast<size_t>(valueOf(target).toInt());
  Signal& signal = waveform->signal;
  if (position < signal.samples.size()) signal.samples[position] = valueOf(value).toDouble();
  if (position < signal.markers.size()) signal.markers[position] = 0;
  wavetable_->markModified(*waveform);
}

EvalResultsPtr Compiler::constantWave(int length, double level) {
  return callWaveformFunction("rect", {Value(length), Value(level)});
}

EvalResultsPtr Compiler::combineWaves(const std::string& function, EvalResultsPtr first, EvalResultsPtr second) {
  if (valueKindOf(*first) == kindArg) return first;
  if (valueKindOf(*second) == kindArg) return second;
  if (!first->hasSingleValue() || !second->hasSingleValue())  // an operand failed and was reported
    return newResults();
  return callWaveformFunction(function, {valueOf(*first), valueOf(*second)});
}

EvalResultsPtr Compiler::scaleWave(EvalResultsPtr factor, EvalResultsPtr wave) {
  if (valueKindOf(*wave) == kindArg) return wave;
  if (!factor->hasSingleValue() || !wave->hasSingleValue()) return newResults();
  return callWaveformFunction("scale", {valueOf(*wave), valueOf(*factor)});
}

EvalResultsPtr Compiler::scaleWaveBy(int factor, EvalResultsPtr wave) {
  auto constant = newResults();
  constant->setValue(static_cast<double>(factor));
  return scaleWave(std::move(constant), std::move(wave));
}

}  // namespace vexal::awg
