// Operations on waveform operands: constant waves, two-waveform functions,
// scaling, and what the evaluation needs of the wavetable. The waveform
// generator and the wavetable join here.
#include "awg/eval/Compiler.h"

#include "awg/eval/Operands.h"

namespace vexal::awg {

using namespace operands;

namespace {

// Waveforms live in the wavetable, which this compiler build does not have yet.
const char *const noWavetable = "waveforms are not available in this compiler build";

} // namespace

EvalResultsPtr Compiler::waveformsUnavailable() {
  fail(noWavetable);
  return newResults();
}

EvalResultsPtr Compiler::callWaveformFunction(const std::string &, const std::vector<Value> &) {
  return waveformsUnavailable();
}

int Compiler::waveLength(const EvalResults &) {
  fail(noWavetable);
  return -1;
}

bool Compiler::hasWaveform(const std::string &) { return false; }

std::string Compiler::newGeneratedWaveform(const std::string &) {
  fail(noWavetable);
  return {};
}

void Compiler::writeWaveElement(const EvalResults &, const EvalResults &, const std::string &, Resources &) {
  fail(noWavetable);
}

EvalResultsPtr Compiler::constantWave(int length, double level) {
  return callWaveformFunction("rect", {Value(length), Value(level)});
}

EvalResultsPtr Compiler::combineWaves(const std::string &function, EvalResultsPtr first, EvalResultsPtr second) {
  if (valueKindOf(*first) == kindArg)
    return first;
  if (valueKindOf(*second) == kindArg)
    return second;
  if (!first->hasSingleValue() || !second->hasSingleValue()) // an operand failed and was reported
    return newResults();
  return callWaveformFunction(function, {valueOf(*first), valueOf(*second)});
}

EvalResultsPtr Compiler::scaleWave(EvalResultsPtr factor, EvalResultsPtr wave) {
  if (valueKindOf(*wave) == kindArg)
    return wave;
  if (!factor->hasSingleValue() || !wave->hasSingleValue())
    return newResults();
  return callWaveformFunction("scale", {valueOf(*wave), valueOf(*factor)});
}

EvalResultsPtr Compiler::scaleWaveBy(int factor, EvalResultsPtr wave) {
  auto constant = newResults();
  constant->setValue(static_cast<double>(factor));
  return scaleWave(std::move(constant), std::move(wave));
}

} // namespace vexal::awg
