// The built-in function table: registration, call dispatch and the records of a compilation.
#include "awg/builtins/CustomFunctions.h"

#include "awg/backend/AsmCommands.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/symbols/Resources.h"
#include "awg/waveforms/Wavetable.h"
#include "awg/wavegen/WaveformGenerator.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace vexal::awg {
namespace {

using BuiltinMember = EvalResultsPtr (CustomFunctions::*)(const BuiltinArguments&, Resources&);

/// One name of the built-in table.
struct BuiltinEntry {
  const char* name;
  BuiltinMember member;
  /// The name of the member, which the device check names for every alias.
  const char* memberName;
  /// Device types whose bits the device check accepts; -1: no device check.
  int32_t devices;
  // An empty list marks a current name, one or two names are quoted in the warning of `call`, and
  // three or more make `call` refuse the name.
  std::initializer_list<const char*> replacements;
  // Belongs to this one name, not to the member, so two aliases of a member can differ in FIFO
  // play mode.
  bool fifoIncompatible;
};

const BuiltinEntry builtinTable[] = {
#include "awggen/BuiltinTable.inc"
};

/// Built-ins that claim the DIO trigger before they check the device type, and
/// so make the device check themselves.
bool checksDeviceItself(const std::string& member) {
  // Compared with the member name, so each alias of these three members skips the shared check as
  // well.
  return member == "playDIOWave" || member == "playWaveDIO" || member == "setWaveDIO";
}

}  // namespace

// The own wavetable takes its budget from `mainWavetable_`, not from the parameter, which has been
// moved from by then; so `mainWavetable_` must stay declared first and the wavetable passed in
// must not be null.
CustomFunctions::CustomFunctions(const AWGCompilerConfig& config, const DeviceConstants& constants,
                                 std::shared_ptr<Wavetable> wavetable, WaveformGenerator& generator,
                                 AsmCommands& asmCommands, WarningCallback warning)
    : config_(config),
      constants_(constants),
      mainWavetable_(std::move(wavetable)),
      ownWavetable_(std::make_shared<Wavetable>(constants, 0, mainWavetable_->budget())),
      generator_(generator),
      asm_(asmCommands),
      warning_(std::move(warning)) {
  registerBuiltins();
}

CustomFunctions::~CustomFunctions() = default;

void CustomFunctions::registerBuiltins() {
  for (const BuiltinEntry& entry : builtinTable) {
    const std::string memberName = entry.memberName;
    const int32_t devices = checksDeviceItself(memberName) ? -1 : entry.devices;
    const BuiltinMember member = entry.member;
    // The closure holds `this`, which stays valid because the class cannot be copied. `emplace`
    // keeps the first entry when a name occurs twice in the table.
    builtins_.emplace(entry.name, [this, member, memberName, devices](const BuiltinArguments& args, Resources& scope) {
      // The check runs before the member, so a refused device type leaves no register allocated
      // and no trigger claimed.
      if (devices >= 0) checkDeviceSupport(memberName, devices);
      return (this->*member)(args, scope);
    });
    if (entry.replacements.size() > 0)
      deprecatedNames_.emplace(entry.name,
                               std::vector<std::string>(entry.replacements.begin(), entry.replacements.end()));
    if (entry.fifoIncompatible) fifoIncompatible_.insert(entry.name);
  }
}

EvalResultsPtr CustomFunctions::call(const std::string& name, const BuiltinArguments& args, Resources& scope) {
  // A waveform function found here before goes the same way again without
  // the look-ups below, none of which knows its name.
  if (!waveformFunctions_.empty() && waveformFunctions_.contains(name)) return callWaveformFunction(name, args, scope);
  // The iterator is kept because the decision to remember a waveform function further down needs
  // it again.
  auto deprecated = deprecatedNames_.find(name);
  if (deprecated != deprecatedNames_.end()) {
    const std::vector<std::string>& replacements = deprecated->second;
    if (replacements.size() == 1)
      warn(ErrorMessages::format(51, name, replacements[0]));
    else if (replacements.size() == 2)
      warn(ErrorMessages::format(52, name, replacements[0], replacements[1]));
    else
      throw CustomFunctionsException(ErrorMessages::format(53, name));
  }
  // Stands before the built-in look-up, since an incompatible name may well be a registered
  // built-in that would otherwise run.
  if (config_.fifoPlayMode && fifoIncompatible_.count(name))
    throw CustomFunctionsException(ErrorMessages::format(54, name));
  auto builtin = builtins_.find(name);
  if (builtin != builtins_.end()) return builtin->second(args, scope);
  if (mathCompiler_.hasFunction(name, args.size(), false)) {
    std::vector<double> values;
    for (const EvalResultValue& arg : args) {
      // The result is computed during compilation, so a var, whose value exists only in a register
      // at run time, cannot be an argument.
      if (arg.varType != varConst && arg.varType != varCvar)
        throw CustomFunctionsException(ErrorMessages::format(70, name));
      values.push_back(arg.value.toDouble());
    }
    double y = 0;
    try {
      y = mathematical(name, values);
    } catch (const MathCompilerException& e) {
      // Rethrown under the exception type that callers of `call` expect; the text is kept.
      throw CustomFunctionsException(e.what());
    }
    auto r = newResults();
    r->setValue(EvalResultValue{varConst, kindNone, Value(y), -1});
    return r;
  }
  // The name is remembered only if no earlier step could treat it differently next time. A
  // FIFO-incompatible name is left out even when the mode is off, and a mathematical name even
  // when only this argument count failed to match.
  if (deprecated == deprecatedNames_.end() && !fifoIncompatible_.count(name) &&
      !mathCompiler_.hasFunction(name, 0, true) && generator_.isFunction(name))
    waveformFunctions_.insert(name);
  return callWaveformFunction(name, args, scope);
}

// Repeats the order of tests in `call`: a deprecated name would warn and a built-in would win, so
// both give false here. A change to the order there must be made here too.
bool CustomFunctions::isMathematical(const std::string& name, size_t argumentCount) const {
  return !deprecatedNames_.count(name) && !(config_.fifoPlayMode && fifoIncompatible_.count(name)) &&
         !builtins_.count(name) && mathCompiler_.hasFunction(name, argumentCount, false);
}

// Asks only whether the name is known. It ignores FIFO play mode and argument counts, so `call`
// can still refuse a name for which this is true.
bool CustomFunctions::isFunction(const std::string& name) const {
  return builtins_.count(name) || deprecatedNames_.count(name) || mathCompiler_.hasFunction(name, 0, true) ||
         generator_.isFunction(name);
}

void CustomFunctions::checkDeviceSupport(const std::string& name, int32_t mask) const {
  const uint32_t type = static_cast<uint32_t>(config_.deviceType);
  // Every bit of the type must be in the mask: type 4 with mask 6 gives 4 and passes, with mask 3
  // it gives 0 and is refused.
  if ((type & static_cast<uint32_t>(mask)) != type)
    throw CustomFunctionsException(ErrorMessages::format(69, name, awgDeviceTypeName(config_.deviceType)));
}

void CustomFunctions::claimExternalTrigger(ExternalTrigger source) {
  // The first claim wins for the rest of the compilation; claiming the same source again changes
  // nothing.
  if (externalTrigger_ == ExternalTrigger::none)
    externalTrigger_ = source;
  else if (externalTrigger_ != source)
    throw CustomFunctionsException(ErrorMessages::get(75));
}

void CustomFunctions::recordNodeWrite(int32_t address, int32_t words) {
  // Addresses sit at even indices and word counts at odd ones, so the step of 2 keeps a count from
  // being mistaken for an address. A repeated address keeps its first word count.
  for (size_t i = 0; i < nodeWrites_.size(); i += 2)
    if (nodeWrites_[i] == address) return;
  nodeWrites_.push_back(address);
  nodeWrites_.push_back(words);
}

void CustomFunctions::recordNodeIfKnown(const std::string& path) {
  NodeRegister node;
  // A path the device type's map lacks (a sine or oscillator the device does
  // not have) is no failure of the call: it records nothing.
  if (findNodeRegister(config_.deviceType, path, node)) recordNodeWrite(node.address, nodeWordCount(node));
}

bool CustomFunctions::requireOption(const std::string& option) {
  if (std::find(config_.deviceOptions.begin(), config_.deviceOptions.end(), option) == config_.deviceOptions.end())
    return false;
  // Recorded only once the option is known to be installed, so asking for an absent one leaves no
  // requirement behind.
  requiredOptions_.insert(option);
  return true;
}

double CustomFunctions::sampleRate() const {
  const std::string name = "DEVICE_SAMPLE_RATE";
  // The scope pointer is null until `setStaticScope` is called, hence the test before the look-up.
  if (staticScope_ && staticScope_->hasVariable(name)) return staticScope_->readConst(name, true).value.toDouble();
  return constants_.sampleRate;
}

void CustomFunctions::appendCoreSync(EvalResults& result) {
  if (config_.deviceType == DeviceType::DORVIK) {
    result.addAsm(asm_.clearUserRegister110());
  } else if (config_.deviceType == DeviceType::BRALOLI) {
    Assembler sync = asm_.syncNode();
    // The node must be appended before the next line moves `sync` away. Device types other than
    // these two get nothing.
    result.appendNodes(sync.node);
    result.addAsm(std::move(sync));
  }
}

int32_t CustomFunctions::phaseWord(double degrees) {
  // The factor is 2^23 / 360 in single precision, so 90 degrees gives 2097152 (0x200000).
  const float product = static_cast<float>(degrees) * 23301.689453125f;
  // Rounded half away from zero; a product beyond 32 bits keeps only the bits the word holds.
  const double rounded = std::round(static_cast<double>(product));
  // Infinite, not-a-number and huge products become 0, because converting them to an integer would
  // be undefined.
  const int64_t wide = std::isfinite(rounded) && std::fabs(rounded) < 9.2e18 ? static_cast<int64_t>(rounded) : 0;
  const uint32_t a = static_cast<uint32_t>(wide);
  // Exactly half a turn stays positive: 180 degrees returns 4194304, while -180 degrees returns
  // -4194304 through the line below.
  if (a == 0x400000u) return static_cast<int32_t>(a);
  // Bit 22 is the sign. 270 degrees gives 0x600000, which is extended to 0xFFE00000, or -2097152;
  // 360 degrees gives 0x800000, whose low 22 bits are 0.
  return static_cast<int32_t>((a & 0x400000u) ? (a | 0xFFC00000u) : (a & 0x3FFFFFu));
}

int64_t CustomFunctions::frequencyWord(double frequency, double sampleRate) {
  // Cut toward zero, not rounded. A quarter of the sample rate gives 2^46, and a negative
  // frequency gives a negative word.
  const double word = std::trunc(frequency * 281474976710656.0 / sampleRate);
  // Beyond 64 bits (or not a number) the word is saturated, not left undefined.
  if (std::isnan(word)) return 0;
  // As a double this limit is 2^63, one more than INT64_MAX, so equality must saturate too.
  if (word >= 9223372036854775807.0) return INT64_MAX;
  if (word <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(word);
}

}  // namespace vexal::awg
