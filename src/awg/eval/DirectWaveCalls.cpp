// Waveform calls whose waveforms are found again, and the wave assignments of
// their waves, evaluated without the general dispatch.
#include "awg/builtins/CustomFunctions.h"
#include "awg/eval/Compiler.h"
#include "awg/eval/DirectEvaluation.h"
#include "awg/eval/Operands.h"
#include "awg/symbols/Resources.h"
#include "awg/waveforms/Waveform.h"
#include "awg/waveforms/Wavetable.h"
#include "awg/wavegen/WaveformGenerator.h"

#include <cmath>

namespace vexal::awg {

using namespace operands;

namespace {

/// Misses of a wave statement after which it is tried only at every power of
/// two of its misses: a loop may make new waveforms in its first iterations
/// and find them again in the later ones, or make new ones in every iteration.
constexpr uint32_t missesBeforeBackOff = 64;

/// The longest call text kept to be shown again by waveforms the same call
/// makes: the few kept take little memory.
constexpr size_t madeTextBytes = 256;

/// The entry of the node in a table of what was found for it (see
/// DirectEvaluation.cpp): a few megabytes at most.
template <typename Table>
typename Table::mapped_type& entryOf(Table& table, const Expression* node) {
  constexpr size_t tableEntries = size_t{1} << 16;
  if (table.size() >= tableEntries && !table.contains(node)) table.clear();
  return table[node];
}

}  // namespace

DirectEvaluation::WaveAssignment DirectEvaluation::waveAssignment(const Expression* node, Resources& scope) {
  const Expression* value = node->child(1);
  if (node->varType == varWave) return WaveAssignment::yes;
  if (!value || value->type != eFUNCTIONCALL || !compiler_.customFunctions_->callsWaveformFunctions())
    return WaveAssignment::no;
  if (assignsWave(node, scope)) return WaveAssignment::yes;
  // A waveform call assigned to a name not found again yet (a place whose
  // look-up another took, or the first iteration).
  return node->varType == varNotype && isWaveCall(value) ? WaveAssignment::notYet : WaveAssignment::no;
}

bool DirectEvaluation::isWaveCall(const Expression* node) {
  if (!node || node->type != eFUNCTIONCALL || !node->child(0)) return false;
  if (waveCallees_.contains(node)) return true;
  const std::string name(node->child(0)->text.view());
  if (!compiler_.customFunctions_->callsWaveformFunction(name) ||
      !compiler_.waveformGenerator_->reusesWithoutWarning(name))
    return false;
  entryOf(waveCallees_, node) = ArgumentBits::textKey(name);
  return true;
}

// Compiler::callBuiltin of a waveform function: its arguments, then the
// generator's look-up of an equal call's waveform, which finds it again.
DirectEvaluation::Number DirectEvaluation::waveCall(Expression* node, std::string_view name, uint64_t nameKey,
                                                    const Frame& frame) {
  Compiler& c = compiler_;
  Expression* argumentNode = node->child(1);
  // No arguments (message 93) or a function's body: the general way; and
  // while a definition is checked.
  if (!argumentNode || frame.parameters) departs(true);
  if (c.checkingDefinition_) departs();
  if (argumentStack_.size() <= callDepth_) argumentStack_.resize(callDepth_ + 1);
  const size_t level = callDepth_++;
  std::vector<Number> arguments = std::move(argumentStack_[level]);
  const uint64_t outerWaves = waveDepth_;
  waveDepth_ = depth_ + 1;
  const size_t argumentText = callArguments(argumentNode, frame, arguments);
  waveDepth_ = outerWaves;
  // The built-in's work belongs to the line of the call.
  if (node->line >= 0) line_ = node->line;
  waveArguments_.clear();
  for (const Number& argument : arguments) {
    if (argument.kind == kindArg) departs();
    if (argument.type == varWave && argument.value.kind() == ValueKind::String) {
      // A wave variable: its waveform's name.
      waveArguments_.push_back(ArgumentBits::of(argument.value));
    } else if (argument.type == varWave) {
      // Only the assignment's value is made here: its arguments were found.
      const RepeatedLookUps::Found& wave = *wavesFound_[argument.value.toUint()].found;
      waveArguments_.push_back(ArgumentBits::ofText(wave.waveform->name, wave.nameKey));
    } else {
      waveArguments_.push_back(ArgumentBits::of(argument.value));
    }
  }
  const RepeatedLookUps::Found* found =
      c.wavetable_->foundAgain(name, nameKey, waveArguments_.data(), waveArguments_.size());
  if (!found) {  // a new waveform, or one the table no longer finds as before
    if (node != makeable_ || !makesAsGenerated(name, arguments)) {
      missed_ = true;
      departs();
    }
    // Its search and its making are the generator's, charged as they go; the
    // call is the statement's value, kept apart from the calls found.
    making_ = true;
    madeFunction_ = name;
    madeLine_ = line_;
    ++flowIds_;
    const size_t text = callTextSize(name.size(), argumentText);
    madeCall_ = {nullptr, node, text};
    argumentStack_[level] = std::move(arguments);
    --callDepth_;
    return Number{varWave, kindNone, Value(static_cast<unsigned>(wavesFound_.size())), text};
  }
  // Wavetable::findGeneratedWaveform's charges for a call found again.
  spendTexts(workRates::textHash.unitsFor(found->textBytes));
  spendEvaluation(Wavetable::foundAgainUnits(waveArguments_.size()));
  ++flowIds_;
  const size_t text = callTextSize(name.size(), argumentText);
  wavesFound_.push_back({found, node, text});
  argumentStack_[level] = std::move(arguments);
  --callDepth_;
  return Number{varWave, kindNone, Value(static_cast<unsigned>(wavesFound_.size() - 1)), text};
}

// Compiler::evaluateOperator and Compiler::assign of a wave variable
// declared or assigned the wave of a waveform call.
bool DirectEvaluation::assignWave(Expression* node, const Frame& frame, Outcome& outcome) {
  Compiler& c = compiler_;
  Resources& scope = *frame.scope;
  Expression* target = node->child(0);
  Expression* valueNode = node->child(1);
  const bool declaration = node->varType == varWave;
  if (auto misses = waveMisses_.find(node); misses != waveMisses_.end() && misses->second >= missesBeforeBackOff) {
    const uint32_t count = ++misses->second;
    if ((count & (count - 1)) != 0) return false;
  }
  // The records held for the making go with the statement, however it ends:
  // a holder more would keep the table from giving one back.
  struct LetGo {
    std::vector<std::shared_ptr<Waveform>>& inputs;
    ~LetGo() { inputs.clear(); }
  } letGo{madeInputs_};
  Number right;
  size_t nameSize = 0;
  missed_ = false;
  making_ = false;
  makeable_ = valueNode;
  unitsAfterValue_ = 0;
  assignedWave_ = nullptr;
  wavesFound_.clear();
  declared_ = nullptr;
  try {
    if (!target || !valueNode || target->type != eVARIABLE || !isWaveCall(valueNode) ||
        target->varType != (declaration ? varWave : varNotype) || (!declaration && node->varType != varNotype))
      departs(true);
    const std::string name(target->text.view());
    nameSize = name.size();
    // The target as Compiler::evaluateVariable does it: declared, or read.
    enter(target);
    spendTexts(workRates::nameLookup.unitsFor(name.size()));
    if (declaration) {
      // Declared where the general way declares it without a message, and
      // assigned outside any scope that depends on a run-time decision.
      if (scope.scopeKind() != scopePlain || scope.isDeclaredHere(name)) departs();
      declared_ = target;
      unitsBeforeDeclaration_ = units_;
    } else {
      // Assigned where Resources::assignWave finds it, outside any scope that
      // depends on a run-time decision.
      Variable* found = search(scope, target, name);
      // Looked up again where the general evaluation assigns it: charged again.
      unitsAfterValue_ = workRates::scopesAsked.unitsFor(scope.lastAsked());
      spendEvaluation(unitsAfterValue_);
      if (!found || found->varType != varWave || found->kind != kindNone ||
          (target->access != accessIn && !found->initialized) || scope.isRunTimeDependent(name))
        departs();
      assignedWave_ = found;
    }
    spendTexts(workRates::textCopy.unitsFor(name.size()));
    --depth_;
    waveDepth_ = depth_ + 1;
    right = operand(valueNode, frame);
    waveDepth_ = 0;
    if (right.type != varWave) departs(true);
  } catch (const Departure& departure) {
    ++departuresThrown_;
    waveDepth_ = 0;
    if (missed_)
      ++entryOf(waveMisses_, node);
    else
      noteDeparture(node, departure.never);
    return false;
  }
  if (!commitWaves(scope)) {
    const uint64_t units = units_[0] + units_[1] + waveUnits();
    unitsGivenBack_ += units;
    noteUnfitting(node, units);
    return false;
  }
  waveMisses_.erase(node);
  ++c.assignmentsEvaluatedDirectly_;
  outcome.type = varWave;
  outcome.kind = kindNone;
  outcome.value = Value(making_ ? made_->name : wavesFound_[right.value.toUint()].found->waveform->name);
  if (assignedWave_) scope.assignFoundWave(*assignedWave_, outcome.value, kindNone);
  noteWaveAssigned(making_ ? made_ : nullptr);
  if (making_) made_.reset();
  outcome.text = nameSize + glueSizes_[opAssign] + right.text;
  outcome.flowId = c.flowGraph_.takeElementId();
  return true;
}

bool DirectEvaluation::commitWaves(Resources& scope) {
  // All of it before the budget's next check, the declaration's at most.
  if (!compiler_.budget_.fitsBeforeNextCheck(units_[0] + units_[1] + waveUnits())) return false;
  if (declared_) assignedWave_ = declareWave(scope);
  if (making_) return commitMadeWave(scope);
  // Fits still: the declaration charged no more than counted above.
  if (!commit(scope)) return false;
  applyWaveCalls();
  return true;
}

bool DirectEvaluation::commitMadeWave(Resources& scope) {
  // The assignment's look-up, which follows the value, follows its making.
  units_[0] -= unitsAfterValue_;
  if (!commit(scope)) return false;
  applyWaveCalls();
  makeWave();
  compiler_.budget_.count(unitsAfterValue_, workRates::scopesAsked.kind);
  return true;
}

uint64_t DirectEvaluation::waveUnits() const {
  // At most what Wavetable::declareWaveform charges for the name and record.
  return declared_ ? Wavetable::declarationUnitsAtMost(declared_->text.view().size()) : 0;
}

// Compiler::evaluateVariable of the declaration: the work counted before it,
// at its line, then the wave made and declared as the general way makes and
// declares it (which charge and hold as they go).
Variable* DirectEvaluation::declareWave(Resources& scope) {
  Compiler& c = compiler_;
  CompileBudget& budget = c.budget_;
  budget.count(unitsBeforeDeclaration_[0], WorkKind::evaluation);
  budget.count(unitsBeforeDeclaration_[1], WorkKind::texts);
  units_[0] -= unitsBeforeDeclaration_[0];
  units_[1] -= unitsBeforeDeclaration_[1];
  if (declared_->line != c.currentLine_) c.setLine(declared_->line);
  const std::string name(declared_->text.view());
  const std::string made = c.wavetable_->declareWaveform(name);
  // The variable holds the name of the wave made only until the assignment
  // gives it the call's wave: declared with that at once, unless the name
  // made is one the budget holds while it is kept.
  if (made.size() < Value::sharedTextBytes && !making_) {
    const std::string& assigned = wavesFound_.back().found->waveform->name;
    scope.declareWave(name, assigned);
    return nullptr;
  }
  return &scope.declareWave(name, made);
}

// What each call did at its end, in the order the calls ended: the waveform
// found once more, the look-up's comparisons and the call's text kept.
void DirectEvaluation::applyWaveCalls() {
  Compiler& c = compiler_;
  for (const FoundWave& call : wavesFound_) {
    ++call.found->waveform->useCount;
    c.wavetable_->countFoundAgain();
    ResultText text;
    Compiler::setNodeText(text, call.node, call.text);
    c.keepCallText(call.found->waveform, text);
  }
}

bool DirectEvaluation::makesAsGenerated(std::string_view name, const std::vector<Number>& arguments) {
  Compiler& c = compiler_;
  const WaveformGenerator& generator = *c.waveformGenerator_;
  madeArguments_.clear();
  madeInputs_.clear();
  for (const Number& argument : arguments) {
    if (argument.type != varWave)
      madeArguments_.push_back(argument.value);
    else if (argument.value.kind() == ValueKind::String)
      madeArguments_.push_back(argument.value);
    else
      madeArguments_.emplace_back(wavesFound_[argument.value.toUint()].found->waveform->name);
  }
  const std::vector<Value>& values = madeArguments_;
  // The waveform of a call found again is the one registered under its name:
  // taken as found, without a second look-up of the name.
  auto foundWaveform = [&](size_t k) -> const std::shared_ptr<Waveform>* {
    const Number& argument = arguments[k];
    if (argument.type != varWave || argument.value.kind() == ValueKind::String) return nullptr;
    return &wavesFound_[argument.value.toUint()].found->waveform;
  };
  // A whole number of samples, as the generator reads a length or a position.
  auto count = [](const Value& value, uint64_t below) {
    double number = 0;
    switch (value.kind()) {
    case ValueKind::Int:
    case ValueKind::Uint:
    case ValueKind::Double: number = value.toDouble(); break;
    default: return false;
    }
    return number >= 0 && number < static_cast<double>(below) && number == std::floor(number);
  };
  auto number = [](const Value& value) {
    const ValueKind kind = value.kind();
    return kind == ValueKind::Int || kind == ValueKind::Uint || kind == ValueKind::Double;
  };
  // A generated waveform of the table, whose samples a function reads
  // without reading a file: the record the generator's look-up of the name
  // finds, handed to it (asked in the order of the arguments, from the first,
  // until one is none).
  auto generated = [&](size_t k) -> const Waveform* {
    const Value& value = values[k];
    if (value.kind() != ValueKind::String) return nullptr;
    const std::shared_ptr<Waveform>* record = foundWaveform(k);
    if (!record) record = c.wavetable_->registeredRecord(value.text());
    const Waveform* waveform = record ? record->get() : nullptr;
    if (!waveform || waveform->kind != WaveformKind::Generated || waveform->file) return nullptr;
    madeInputs_.push_back(*record);
    return waveform;
  };
  constexpr uint64_t lengths = uint64_t{1} << 32;
  if (name == "zeros" || name == "ones" || name == "rect") {
    if (values.size() != (name == "rect" ? 2u : 1u) || !count(values[0], lengths) ||
        !generator.fitsWaveMemory(1, static_cast<uint64_t>(values[0].toDouble())))
      return false;
    // rect's level beyond +-1 warns.
    return name != "rect" || (number(values[1]) && std::fabs(values[1].toDouble()) <= 1.0);
  }
  if (name == "join") {
    if (values.size() < 2) return false;
    uint64_t length = 0;
    uint16_t channels = 0;
    for (size_t k = 0; k < values.size(); ++k) {
      const Waveform* input = generated(k);
      if (!input || input->signal.channels == 0 || (channels != 0 && input->signal.channels != channels)) return false;
      channels = input->signal.channels;
      length += input->signal.length;
    }
    return generator.fitsWaveMemory(channels, length);
  }
  if (name == "cut") {
    const Waveform* source = values.size() == 3 ? generated(0) : nullptr;
    return source && count(values[1], source->signal.length) && count(values[2], source->signal.length);
  }
  return false;
}

void DirectEvaluation::makeWave() {
  Compiler& c = compiler_;
  if (madeLine_ != c.currentLine_) c.setLine(madeLine_);
  const FoundWave& call = madeCall_;
  // The generator's call without its results: only the waveform is kept.
  // waveCall's look-up of the call found nothing, and nothing since has noted
  // a call found: the generator's search does not ask it again.
  made_ = c.waveformGenerator_->call(madeFunction_, madeArguments_, madeInputs_, true);
  madeInputs_.clear();
  // A waveform made anew shows its call's text at once (Compiler::keepCallText),
  // the one the same call showed when it made one before.
  const bool madeAnew = made_->useCount <= 1;
  if (madeAnew)
    for (const MadeText& kept : madeTexts_)
      if (kept.node == call.node && kept.size == call.text) {
        made_->functionText = kept.text;
        return;
      }
  ResultText text;
  Compiler::setNodeText(text, call.node, call.text);
  c.keepCallText(made_, text);
  if (!madeAnew || made_->functionText.size() > madeTextBytes) return;
  MadeText& kept = madeTexts_[nextMadeText_];
  nextMadeText_ = (nextMadeText_ + 1) % madeTexts_.size();
  kept.text = made_->functionText;
  kept.node = call.node;
  kept.size = call.text;
}

}  // namespace vexal::awg
