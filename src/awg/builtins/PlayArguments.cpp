// Play argument lists: parsing the waves of a play built-in, combining one core's
// waves into one waveform, length warnings and the play entry they end in.
#include "awg/builtins/PlayArguments.h"

#include "awg/backend/AsmCommands.h"
#include "awg/backend/ProgramNode.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/symbols/Resources.h"
#include "awg/waveforms/WaveformExceptions.h"
#include "awg/waveforms/Wavetable.h"
#include "awg/wavegen/WaveformGenerator.h"

#include <algorithm>
#include <map>

namespace vexal::awg {
namespace {

// Turns the wave arguments of a play call into one list of entries per core, and one core's waves
// into a single waveform and the play entry for it. parse must run first: it fills entries_, which
// the length, mask and argument queries then read, and it returns the index at which parsePlayRate
// looks for a rate. combineWaves takes one core's arguments together with the longest length of
// all cores, so shorter results are grown to match. emitPlay then links either the real play or a
// dummy play with a wait. Wavetable and generator failures are rethrown as
// CustomFunctionsValueException, so callers see one family of errors.
bool isWave(const EvalResultValue& a) { return a.varType == varString || a.varType == varWave; }
bool isNumber(const EvalResultValue& a) { return a.varType == varVar || a.varType == varConst || a.varType == varCvar; }

}  // namespace

// Callers read the empty string as "no wave here". Fillers are not sorted out at this point, so
// maxWaveLength and waveArguments test isFiller themselves.
std::string waveText(const EvalResultValue& argument) {
  if (argument.varType == varVar || argument.value.kind() == ValueKind::None) return {};
  return argument.value.toString();
}

// channelLimit_ reads channelsPerCore_, so the two members must stay declared in that order. Two
// channels on each of four cores give a limit of 8. The wavetable and the warning callback are
// held by reference and must outlive the object.
CustomFunctions::PlayArguments::PlayArguments(const AWGCompilerConfig& config, Wavetable& wavetable,
                                              const WarningCallback& warning, std::string function, bool auxiliary)
    : wavetable_(wavetable),
      warning_(warning),
      function_(std::move(function)),
      channelsPerCore_(auxiliary ? config.auxChannelsPerCore : config.channelsPerCore),
      channelLimit_(static_cast<uint32_t>(channelsPerCore_ * config.coreCount)),
      entries_(static_cast<size_t>(config.coreCount)) {}

void CustomFunctions::PlayArguments::mixed(size_t position) const {
  throw CustomFunctionsValueException(ErrorMessages::format(228, function_), position);
}

size_t CustomFunctions::PlayArguments::parse(const BuiltinArguments& args) {
  if (args.empty()) throw CustomFunctionsException(ErrorMessages::format(151, function_));
  // The end lies behind the last wave, so what follows is left for the rate: playWave(1, w1, 2,
  // w2, 3) gives 4, and the 3 at index 4 is the rate.
  size_t end = args.size();  // without any wave, the whole list
  for (size_t i = 0; i < args.size(); ++i) {
    // This looks at the whole list, including arguments behind the waves, because playWaveGeneric
    // stops early when any argument has this kind.
    argSeen_ = argSeen_ || args[i].kind == kindArg;
    if (isWave(args[i])) end = i + 1;
  }
  // The first argument alone picks the form; a later argument that does not fit the chosen form
  // ends in mixed().
  const size_t count = isWave(args[0]) ? parseUnnumbered(args, end) : parseNumbered(args, end);
  // In the numbered form the count is of core entries, not of channels: one wave spread over two
  // cores counts twice.
  if (count > channelLimit_)
    throw CustomFunctionsValueException(ErrorMessages::format(152, function_, channelLimit_, count), 0);
  return end;
}

// Each round of the outer loop takes one group: a run of const channel numbers and the single wave
// behind it.
size_t CustomFunctions::PlayArguments::parseNumbered(const BuiltinArguments& args, size_t end) {
  size_t count = 0;
  for (size_t p = 0; p < end;) {
    if (!isNumber(args[p])) mixed(p);
    // The key is the core index and the list holds channels within that core, so one wave can
    // serve several cores.
    std::map<size_t, std::vector<int>> channels;  // per core of the group
    std::vector<int> given;
    while (p < end && args[p].varType == varConst) {
      // An argument of this kind is passed over without reading its value, so it adds no channel
      // and gets no range check.
      if (args[p].kind != kindArg) {
        const int channel = args[p].value.toInt();
        // Testing for values below 1 first keeps a negative number from turning into a huge
        // unsigned one in the cast.
        if (channel < 1 || static_cast<uint32_t>(channel) > channelLimit_)
          throw CustomFunctionsValueException(ErrorMessages::format(226, channel, channelLimit_), p);
        if (std::find(given.begin(), given.end(), channel) != given.end())
          throw CustomFunctionsValueException(ErrorMessages::format(230, channel), p);
        given.push_back(channel);
        // With two channels per core, channel 3 becomes core 1, channel 1, and channel 4 becomes
        // core 1, channel 2.
        channels[(channel - 1) / channelsPerCore_].push_back((channel - 1) % channelsPerCore_ + 1);
      }
      // A const in the last place has no wave behind it. Throwing before p advances also
      // guarantees that args[p] below the loop is inside the list.
      if (p + 1 == end) throw CustomFunctionsValueException(ErrorMessages::format(229, function_), p + 1);
      ++p;
    }
    const EvalResultValue& wave = args[p];
    // A run-time value names no waveform.
    if (wave.varType == varVar) throw CustomFunctionsException(ErrorMessages::format(151, function_));
    const std::string name = waveText(wave);
    // A wave with an empty name skips the lookup but still gets its entry, which keeps later
    // entries at their index for channelMask.
    if (wave.kind != kindArg && !name.empty()) {
      std::shared_ptr<Waveform> waveform = lookUp(name, p);
      if (waveform->signal.channels != 1)
        throw CustomFunctionsValueException(
            ErrorMessages::format(227, quotedProgramText(name), 1, waveform->signal.channels), p);
    }
    // With two channels per core, playWave(1, 3, w) stores w on channel 1 of core 0 and again on
    // channel 1 of core 1, so the count rises by 2.
    for (auto& [core, list] : channels) {
      entries_[core].push_back(WaveEntry{wave, list});
      ++count;
    }
    ++p;
  }
  return count;
}

// Waves are laid out one after another; slot is the running channel index over all cores, counted
// from 0.
size_t CustomFunctions::PlayArguments::parseUnnumbered(const BuiltinArguments& args, size_t end) {
  size_t slot = 0;
  auto place = [&](const EvalResultValue& argument, size_t position) {
    // The limit is tested before the division below, since a slot at the limit would index behind
    // the last core in entries_.
    if (slot >= channelLimit_)
      throw CustomFunctionsValueException(ErrorMessages::format(226, slot + 1, channelLimit_), position);
    entries_[slot / channelsPerCore_].push_back(WaveEntry{argument, {static_cast<int>(slot % channelsPerCore_) + 1}});
    ++slot;
  };
  for (size_t p = 0; p < end; ++p) {
    if (!isWave(args[p])) mixed(p);
    place(args[p], p);
    // Such an argument takes exactly one slot, as no waveform is looked up that could tell its
    // channel count.
    if (args[p].kind == kindArg) continue;
    std::shared_ptr<Waveform> waveform = lookUp(waveText(args[p]), p);
    // Fillers reserve the further channels: a two-channel wave at slot 0 also takes slot 1, so the
    // next wave starts at slot 2.
    for (uint16_t c = 2; c <= waveform->signal.channels; ++c)
      place(EvalResultValue{varConst, kindNone, Value(0), -1}, p);
  }
  return slot;
}

std::shared_ptr<Waveform> CustomFunctions::PlayArguments::lookUp(const std::string& name, size_t position) const {
  std::shared_ptr<Waveform> waveform = wavetable_.getWaveform(name);
  if (!waveform) throw CustomFunctionsValueException(ErrorMessages::format(217, quotedProgramText(name)), position);
  // A name clash only warns; the waveform that was found is still used.
  if (waveform->nameClash)
    warning_(
        ErrorMessages::format(225, quotedProgramText(name), waveform->file ? waveform->file->path : std::string()));
  try {
    wavetable_.loadSamples(waveform);
  } catch (const WavetableException& e) {
    throw CustomFunctionsValueException(e.what(), position);
  }
  return waveform;
}

// The maximum runs over every core, not just the compiled one, and is 0 when no entry names a
// wave. Entries do not keep their argument position, so errors report 0.
uint32_t CustomFunctions::PlayArguments::maxWaveLength() const {
  uint32_t longest = 0;
  for (const auto& core : entries_)
    for (const WaveEntry& entry : core) {
      const std::string name = waveText(entry.argument);
      if (isFiller(entry.argument) || name.empty()) continue;
      try {
        longest = std::max(longest, wavetable_.getWaveformLength(name));
      } catch (const WavetableException& e) {
        throw CustomFunctionsValueException(e.what(), 0);
      }
    }
  return longest;
}

// Waves with an empty name stay in the list; combineWaves drops them.
BuiltinArguments CustomFunctions::PlayArguments::waveArguments(size_t core) const {
  BuiltinArguments out;
  for (const WaveEntry& entry : entries_[core])
    if (!isFiller(entry.argument)) out.push_back(entry.argument);
  return out;
}

// Starts with all 14 bits set and clears one per used channel. Channel 2 of the second entry (j =
// 1) clears bit 1 + 7 = 8, which gives 0x3EFF.
int32_t CustomFunctions::PlayArguments::channelMask(size_t core, bool allEntries) const {
  uint32_t mask = 0x3FFF;
  const auto& list = entries_[core];
  for (size_t j = 0; j < list.size(); ++j) {
    // A skipped entry still uses up its j, so the bits of later entries do not move.
    if (!allEntries && waveText(list[j].argument).empty()) continue;
    // The remainder keeps the shift count below 32, as a larger shift of a 32-bit value is
    // undefined.
    for (int c : list[j].channels) mask &= ~(1u << ((static_cast<uint32_t>(c - 1) + 7u * j) % 32u));
  }
  return static_cast<int32_t>(mask & 0x3FFF);
}

bool CustomFunctions::PlayArguments::firstWaveEmpty(size_t core) const {
  const auto& list = entries_[core];
  return list.size() >= 2 && waveText(list[0].argument).empty();
}

// from must be the index returned by parse. An auxiliary rate of 3 gives 1, while the auxiliary
// default of 5 is returned without the subtraction.
int32_t parsePlayRate(const BuiltinArguments& args, size_t from, const std::string& function, bool auxiliary) {
  if (from >= args.size()) return auxiliary ? 5 : -1;
  if (args.size() - from > 1) throw CustomFunctionsValueException(ErrorMessages::format(228, function), from);
  const EvalResultValue& rate = args[from];
  if (rate.varType != varConst && rate.varType != varCvar)
    throw CustomFunctionsException(ErrorMessages::format(153, function, varTypeToString(rate.varType)));
  return rate.value.toInt() - (auxiliary ? 2 : 0);
}

// For another core the waveform is searched in and added to ownWavetable_ directly, and make runs
// only when no earlier one with the same function and arguments exists. The compiled core goes
// through the generator.
std::shared_ptr<Waveform>
CustomFunctions::playedWaveform(const std::string& function, const std::vector<Value>& arguments, bool otherCore,
                                const std::function<Signal(const std::vector<Value>&)>& make) {
  if (!otherCore) return generator_.generateWaveform(function, arguments, make, workRates::samplesCopied);
  if (auto earlier = ownWavetable_->findGeneratedWaveform(function, arguments)) return earlier;
  return ownWavetable_->addGeneratedWaveform(make(arguments), function, arguments);
}

std::shared_ptr<Waveform> CustomFunctions::combineWaves(const BuiltinArguments& waves, uint16_t channelsPerCore,
                                                        bool auxiliary, const std::string& function,
                                                        uint32_t targetLength, bool otherCore) {
  try {
    std::vector<Value> arguments;
    uint32_t longest = 0;
    for (const EvalResultValue& wave : waves) {
      const std::string name = waveText(wave);
      if (name.empty()) continue;
      longest = std::max(longest, mainWavetable_->getWaveformLength(name));
      arguments.emplace_back(name);
    }
    const size_t names = arguments.size();
    if (names == 0) throw CustomFunctionsValueException(ErrorMessages::format(229, function), 0);
    // The target length travels behind the names, and 0 means no padding. Waves of 100 and 60
    // samples with target 160 pass 160; with target 100 they pass 0.
    arguments.emplace_back(static_cast<unsigned int>(longest < targetLength ? targetLength : 0));

    std::shared_ptr<Waveform> combined;
    // A single wave needs no interleaving and is used as it stands, unless it is shorter than the
    // target and has to be grown.
    if (names == 1) {
      combined = mainWavetable_->getWaveform(arguments[0].toString());
      if (combined->signal.length < targetLength)
        combined = playedWaveform("playWave", {arguments[0], Value(static_cast<unsigned int>(targetLength))}, otherCore,
                                  [this](const std::vector<Value>& a) { return generator_.grow(a); });
    } else if (auxiliary && !otherCore) {
      combined = playedWaveform("playWaveI", arguments, otherCore,
                                [this](const std::vector<Value>& a) { return generator_.interleaveOneChannel(a); });
    } else {
      combined = playedWaveform(auxiliary ? "playWaveI" : "playWave", arguments, otherCore,
                                [this](const std::vector<Value>& a) { return generator_.interleave(a); });
    }
    // Each input may itself have several channels, so the number of names says too little and the
    // result is checked.
    if (combined->signal.channels > channelsPerCore)
      throw CustomFunctionsValueException(
          ErrorMessages::format(152, function, channelsPerCore, combined->signal.channels), 0);
    return combined;
  } catch (const WavetableException& e) {
    throw CustomFunctionsValueException(e.what(), 0);
  } catch (const WaveformGeneratorException& e) {
    throw CustomFunctionsValueException(e.what(), 0);
  } catch (const WaveformGeneratorValueException& e) {
    // This exception knows which argument failed, so its number is passed on instead of 0.
    throw CustomFunctionsValueException(e.what(), e.argumentNumber());
  }
}

// Only warns and changes nothing; a null waveform, as for a core that plays nothing, is accepted.
void CustomFunctions::checkWaveformLength(const std::shared_ptr<Waveform>& waveform) {
  if (!waveform) return;
  const uint64_t length = waveform->signal.length;
  const uint32_t minimum = constants_.minWaveLength;
  const uint32_t granularity = constants_.waveLengthGranularity;
  if (length < minimum) {
    warn(ErrorMessages::format(236, quotedProgramText(waveform->name), length, minimum));
  } else if (granularity && length % granularity) {
    // The next multiple above the length is suggested: 40 samples at a granularity of 16 give (2 +
    // 1) * 16 = 48.
    const uint64_t aligned = std::max<uint64_t>(minimum, (length / granularity + 1) * granularity);
    warn(ErrorMessages::format(220, quotedProgramText(waveform->name), length, granularity, aligned));
  }
}

// Rounds up to the granularity and warns when it does: 40 at 16 becomes 40 + 16 - 8 = 48. A
// granularity of 0 turns the alignment off and avoids a division by zero.
uint32_t CustomFunctions::alignPlayLength(uint32_t length) {
  const uint32_t granularity = constants_.waveLengthGranularity;
  if (!granularity || length % granularity == 0) return length;
  const uint32_t aligned = length + granularity - length % granularity;
  warn(ErrorMessages::format(221, length, granularity, aligned));
  return aligned;
}

// A negative rate, such as the -1 for "none given", is clamped to 0 and so scales by 1.
int64_t CustomFunctions::playCycles(int64_t length, int32_t rate) const {
  // A rate index beyond the play configuration's field cannot overflow the count.
  const int64_t scale = int64_t{1} << std::clamp(rate, 0, 30);
  if (config_.deviceType == DeviceType::DORVIK) {
    // A length of 64 at rate 0 gives 71 / 8 = 8 and then 5; a length of 16 gives 2, which is below
    // 4 and returns 0 rather than a negative count.
    const int64_t c = (length + 7) * scale / 8;
    return c < 4 ? 0 : c - 3;
  }
  // Adding 3 rounds up at rate 0: 65 samples give 68 / 4 = 17.
  return (length + 3) * scale / 4;
}

// The count goes into a fresh register first, because suser takes its value from a register.
void CustomFunctions::appendWaitCycles(EvalResults& result, int64_t cycles, Resources& scope) {
  const int reg = scope.allocateRegister();
  result.appendAsm(asm_.addi(reg, 0, static_cast<int>(cycles)));
  result.addAsm(asm_.suser(reg, 30));
}

namespace {

/// The node becomes the result's node, or the successor of the node it has.
void addNode(EvalResults& result, ProgramNode* node) {
  if (!result.programNodes)
    result.programNodes = node;
  else
    result.programNodes->next = node;
}

}  // namespace

void CustomFunctions::emitPlay(EvalResults& result, const std::shared_ptr<Waveform>& waveform, Assembler play,
                               uint32_t playLength, int64_t dummyCycles, Resources& scope) {
  // With explicit loads the play is emitted even when the waveform is null.
  if (config_.explicitLoad || waveform) {
    // The node has to be linked before the play is moved into the result on the next line.
    addNode(result, play.node);
    result.addAsm(std::move(play));
    return;
  }
  // A core without waveform on a target without explicit loads: a play of
  // zeros stands in, and the core waits as long as the play would take.
  generator_.makeZeros(playLength);
  Assembler dummy = asm_.dummyPlayNode();
  // The dummy takes over the per-core list, so the waveforms of the other cores are not lost with
  // the unused play.
  dummy.node->coreWaveforms = play.node->coreWaveforms;
  addNode(result, dummy.node);
  result.addAsm(std::move(dummy));
  appendWaitCycles(result, dummyCycles, scope);
}

// Returns one argument per channel of the compiled core. With no entries at all, the slots stay
// varNotype.
BuiltinArguments CustomFunctions::auxiliarySlots(const PlayArguments& parsed) {
  const auto& entries = parsed.core(static_cast<size_t>(config_.coreIndex));
  try {
    for (const WaveEntry& entry : entries)
      if (auto waveform = mainWavetable_->getWaveform(waveText(entry.argument))) mainWavetable_->loadSamples(waveform);
  } catch (const WavetableException& e) {
    throw CustomFunctionsValueException(e.what(), 0);
  }
  // varNotype marks a slot that no entry has filled; the zero fill below relies on it.
  BuiltinArguments slots(parsed.channelsPerCore(), EvalResultValue{varNotype, kindNone, Value(), -1});
  for (const WaveEntry& entry : entries)
    for (int c : entry.channels) slots[static_cast<size_t>(c - 1)] = entry.argument;
  // With two slots and one wave on channel 2, slot 0 receives zeros of that wave's length.
  if (entries.size() != slots.size() && !entries.empty()) {
    uint32_t firstLength = 0;
    if (auto first = mainWavetable_->getWaveform(waveText(entries.front().argument)))
      firstLength = static_cast<uint32_t>(first->signal.length);
    std::shared_ptr<Waveform> zeros;
    try {
      zeros = generator_.call("zeros", {Value(static_cast<unsigned int>(firstLength))});
    } catch (const WaveformGeneratorException& e) {
      throw CustomFunctionsValueException(e.what(), 0);
    } catch (const WaveformGeneratorValueException& e) {
      throw CustomFunctionsValueException(e.what(), 0);
    }
    for (auto& slot : slots)
      if (slot.varType == varNotype) slot = EvalResultValue{varWave, kindNone, Value(zeros->name), -1};
  }
  return slots;
}

}  // namespace vexal::awg
