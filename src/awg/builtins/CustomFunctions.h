// The built-in functions of the sequencer language and the one object that dispatches calls to them.
#pragma once

#include "awg/builtins/NodeRegister.h"
#include "awg/math/MathCompiler.h"
#include "awg/results/EvalResults.h"

#include <boost/unordered/unordered_flat_set.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexal::awg {

class AsmCommands;
class Resources;
class Wavetable;
class Waveform;
class WaveformGenerator;
struct AWGCompilerConfig;
struct Signal;
struct DeviceConstants;

/// The evaluated arguments of a built-in call, in source order.
using BuiltinArguments = std::vector<EvalResultValue>;
/// One built-in: the evaluated arguments and the scope of the call in, the call's result out.
using BuiltinFunction = std::function<EvalResultsPtr(const BuiltinArguments&, Resources&)>;

/// How a built-in plays or loads waves (the shared play implementations).
enum class PlayMode : int32_t { prefetch = 0, play = 1, auxiliary = 2, now = 3, digitalTrigger = 4 };

/// Which external trigger source the program has claimed.
enum class ExternalTrigger : int32_t { none = 0, dio = 1, trelk = 2 };

/// Reaches every function of the sequencer language from one place: the 74
/// built-in names (each checking its device types first), compile-time
/// mathematics and the waveform functions. One belongs to one compilation and
/// records what the program image needs beyond the instructions: the device
/// nodes the program writes, the external trigger source it claims and the
/// device options it relies on. Refusals are CustomFunctionsException or
/// CustomFunctionsValueException carrying a catalogue message.
class CustomFunctions {
 public:
  using WarningCallback = std::function<void(const std::string&)>;

  /// Over the compilation's configuration, constants, wavetable, waveform
  /// generator and emitter, which all outlive it.
  CustomFunctions(const AWGCompilerConfig& config, const DeviceConstants& constants,
                  std::shared_ptr<Wavetable> wavetable, WaveformGenerator& generator, AsmCommands& asmCommands,
                  WarningCallback warning);
  ~CustomFunctions();
  CustomFunctions(const CustomFunctions&) = delete;
  CustomFunctions& operator=(const CustomFunctions&) = delete;

  /// The scope of the predefined constants, from which the sample rate is read.
  void setStaticScope(Resources* scope) { staticScope_ = scope; }

  /// Evaluates one call: deprecated names warn, names refused in FIFO play mode
  /// fail, then the built-in, the mathematical or the waveform function runs.
  EvalResultsPtr call(const std::string& name, const BuiltinArguments& args, Resources& scope);
  /// Whether `call` of the name with that many numbers computes a mathematical
  /// function and nothing else (no warning, no other built-in, no waveform).
  bool isMathematical(const std::string& name, size_t argumentCount) const;
  /// Whether `call` of the name goes straight to the waveform function of that
  /// name: one called so before, which no built-in, deprecation or mode stops.
  bool callsWaveformFunction(const std::string& name) const {
    return !waveformFunctions_.empty() && waveformFunctions_.contains(name);
  }
  /// Whether `callsWaveformFunction` holds for any name so far.
  bool callsWaveformFunctions() const { return !waveformFunctions_.empty(); }
  /// The mathematical function's value as `call` computes it; refused
  /// arguments raise MathCompilerException.
  double mathematical(const std::string& name, const std::vector<double>& arguments) const {
    return mathCompiler_.evaluate(name, arguments);
  }
  /// The mathematical functions, to find one once and evaluate it again.
  const MathCompiler& mathematicalFunctions() const { return mathCompiler_; }
  /// Whether the name is a built-in, a deprecated built-in, a mathematical or a waveform function.
  bool isFunction(const std::string& name) const;
  /// Message 69 unless the configured device type is in the mask.
  void checkDeviceSupport(const std::string& name, int32_t mask) const;

  /// The node register of a path of the device type's map; message 126 for an unknown path.
  NodeRegister lookupNode(const std::string& path) const;

  /// (register address, words) of every node the program writes, in order of first write.
  const std::vector<int32_t>& nodeWrites() const { return nodeWrites_; }
  ExternalTrigger externalTrigger() const { return externalTrigger_; }
  /// The installed device options the program relies on, in ascending order.
  const std::set<std::string>& requiredOptions() const { return requiredOptions_; }

  /// The phase word of an angle in degrees: a 23-bit two's-complement fraction of a full turn.
  static int32_t phaseWord(double degrees);
  /// An oscillator frequency as the 64-bit word frequency x 2^48 / sample rate.
  static int64_t frequencyWord(double frequency, double sampleRate);
  /// The cycles a play of that length takes at the rate index.
  int64_t playCycles(int64_t length, int32_t rate) const;

  // The built-ins, one member per distinct built-in (aliases share them).

  // Node writes by path
  EvalResultsPtr setInt(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr setDouble(const BuiltinArguments& args, Resources& scope);
  // Waveform playback
  EvalResultsPtr playWave(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr playWaveNow(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr playWaveDigTrigger(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr prefetch(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr waitWave(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr waitPlayQueueEmpty(const BuiltinArguments& args, Resources& scope);
  // Indexed playback
  EvalResultsPtr playWaveIndexed(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr playWaveIndexedNow(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr playAuxWaveIndexed(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr prefetchIndexed(const BuiltinArguments& args, Resources& scope);
  // Auxiliary, DIO and zero playback
  EvalResultsPtr playAuxWave(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr playDIOWave(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr playZero(const BuiltinArguments& args, Resources& scope);
  // Externally selected playback
  EvalResultsPtr setWaveDIO(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr playWaveDIO(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr playWaveTrelk(const BuiltinArguments& args, Resources& scope);
  // Wave indices and command table entries
  EvalResultsPtr assignWaveIndex(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr executeTableEntry(const BuiltinArguments& args, Resources& scope);
  // Trigger waits
  EvalResultsPtr waitTrigger(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr waitAnaTrigger(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr waitDigTrigger(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr waitDIOTrigger(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr waitTrelkTrigger(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr waitCntTrigger(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr waitDemodSample(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr waitDemodOscPhase(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr waitSineOscPhase(const BuiltinArguments& args, Resources& scope);
  // Cycle waits and timed execution
  EvalResultsPtr wait(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr now(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr at(const BuiltinArguments& args, Resources& scope);
  // Trigger, DIO, counter and Trelk data
  EvalResultsPtr setTrigger(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr getTrigger(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr getAnaTrigger(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr getDigTrigger(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr getDIO(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr getDIOTriggered(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr setDIO(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr getCnt(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr getTrelkData(const BuiltinArguments& args, Resources& scope);
  // Quantum-analyzer control
  EvalResultsPtr startQA(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr startQAResult(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr startQAMonitor(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr getQAResult(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr waitQAResultTrigger(const BuiltinArguments& args, Resources& scope);
  // Waveform function calls
  EvalResultsPtr generate(const BuiltinArguments& args, Resources& scope);
  /// A call of a waveform function by its own name: `generate` with the name in front.
  EvalResultsPtr callWaveformFunction(const std::string& name, const BuiltinArguments& args, Resources& scope);
  /// The waveform function's call with the arguments from `first` on; a refused
  /// value's position is the generator's number less `positionOffset`.
  EvalResultsPtr generateFrom(const std::string& name, const BuiltinArguments& args, size_t first,
                              uint64_t positionOffset);
  // User registers and device settings
  EvalResultsPtr setUserReg(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr getUserReg(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr getSweeperLength(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr setID(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr setRate(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr setPrecompClear(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr lock(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr unlock(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr sync(const BuiltinArguments& args, Resources& scope);
  // Oscillators and sine phases
  EvalResultsPtr setOscFreq(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr configFreqSweep(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr setSweepStep(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr setSinePhase(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr incrementSinePhase(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr resetOscPhase(const BuiltinArguments& args, Resources& scope);
  // Random numbers
  EvalResultsPtr setPRNGSeed(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr setPRNGRange(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr getPRNGValue(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr randomSeed(const BuiltinArguments& args, Resources& scope);
  // Messages and logger
  EvalResultsPtr error(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr info(const BuiltinArguments& args, Resources& scope);
  EvalResultsPtr resetRTLoggerTimestamp(const BuiltinArguments& args, Resources& scope);

 private:
  struct PlayedWaves;
  class PlayArguments;

  void registerBuiltins();
  void warn(const std::string& text) const { warning_(text); }
  /// Claims the external trigger source for the program; message 75 when the other one holds it.
  void claimExternalTrigger(ExternalTrigger source);
  /// Appends the pair unless the address is recorded already.
  void recordNodeWrite(int32_t address, int32_t words);
  /// Records the node of the path; a path the map lacks records nothing.
  void recordNodeIfKnown(const std::string& path);
  /// Whether the option is installed; an installed one becomes a required option.
  bool requireOption(const std::string& option);
  /// DEVICE_SAMPLE_RATE when the static scope defines it, else the device's rate.
  double sampleRate() const;
  /// The core synchronisation step of a channel group (DORVIK, BRALOLI).
  void appendCoreSync(EvalResults& result);

  // Node writes (NodeWrites.cpp)
  EvalResultsPtr setNodeValue(const EvalResultValue& pathArg, const EvalResultValue& valueArg,
                              const EvalResultValue& scaleArg, Resources& scope);

  // Playback (PlayArguments.cpp, Playback.cpp and the files beside them)
  EvalResultsPtr playWaveGeneric(const BuiltinArguments& args, Resources& scope, PlayMode mode);
  EvalResultsPtr playWaveIndexedGeneric(const BuiltinArguments& args, Resources& scope, PlayMode mode);
  /// One core's waves as one waveform of the target length (grown or interleaved).
  std::shared_ptr<Waveform> combineWaves(const BuiltinArguments& waves, uint16_t channelsPerCore, bool auxiliary,
                                         const std::string& function, uint32_t targetLength, bool otherCore);
  /// A waveform made by the play built-ins for `function` ("playWave", "playWaveI"):
  /// reused when equal, kept in the own wavetable for another core.
  std::shared_ptr<Waveform> playedWaveform(const std::string& function, const std::vector<Value>& arguments,
                                           bool otherCore,
                                           const std::function<Signal(const std::vector<Value>&)>& make);
  /// Warnings 236 and 220 for a waveform too short or of an unaligned length.
  void checkWaveformLength(const std::shared_ptr<Waveform>& waveform);
  /// A play length rounded up to the granularity (warning 221).
  uint32_t alignPlayLength(uint32_t length);
  /// A store of the cycle count to the wait address 30, standing in for a play.
  void appendWaitCycles(EvalResults& result, int64_t cycles, Resources& scope);
  /// A play entry, or the dummy play and wait of a core without waveform.
  void emitPlay(EvalResults& result, const std::shared_ptr<Waveform>& waveform, Assembler play, uint32_t playLength,
                int64_t dummyCycles, Resources& scope);
  /// The waves of a core loaded and filled up to its auxiliary channels (indexed and aux plays).
  BuiltinArguments auxiliarySlots(const PlayArguments& parsed);

  // Waits, sine phases (TriggerWaits.cpp, Oscillators.cpp)
  /// A wait until every trigger bit of the mask is set (Hollen generation).
  EvalResultsPtr maskWait(Resources& scope, int32_t mask);
  EvalResultsPtr sinePhase(const BuiltinArguments& args, Resources& scope, const std::string& name, int address0,
                           int address1);
  void writeRegisterPair(EvalResults& result, uint64_t value, int lowAddress, int highAddress, Resources& scope);
  void appendWait(EvalResults& result, int64_t cycles, Resources& scope);
  bool isValidOscillatorMask(uint32_t mask);
  uint32_t defaultOscillatorMask();
  void checkOscillatorIndex(const EvalResultValue& osc, const std::string& name) const;
  /// The frequency node of an oscillator of the channel group.
  std::string oscillatorNodePath(int oscillator) const;

  // Inputs and locks (TriggerAccess.cpp, UserRegisters.cpp)
  EvalResultsPtr dioRead(const BuiltinArguments& args, Resources& scope, const char* name,
                         Assembler (AsmCommands::*load)(int));
  /// lock and unlock: the wave argument's waveform in a lock or unlock node.
  EvalResultsPtr lockedWave(const BuiltinArguments& args, int countMessage, int typeMessage,
                            Assembler (AsmCommands::*node)(std::shared_ptr<Waveform>));

  // Quantum-analyzer pulses and loads of core addresses (QuantumAnalyzer.cpp)
  /// The trigger outputs set to the pulse, then to the trigger alone.
  void pulseTriggerOutputs(EvalResults& result, int reg, uint32_t pulse, int32_t trigger);
  /// A var in a fresh register loaded from the core address.
  EvalResultsPtr readAddress(Resources& scope, int address);

  // Messages (Messages.cpp)
  std::string formatMessage(const BuiltinArguments& args, const std::string& name) const;
  EvalResultsPtr message(const BuiltinArguments& args, bool isError);

  const AWGCompilerConfig& config_;
  const DeviceConstants& constants_;
  std::shared_ptr<Wavetable> mainWavetable_;
  /// Waveforms generated for the other cores of a channel group.
  std::shared_ptr<Wavetable> ownWavetable_;
  WaveformGenerator& generator_;
  /// The values of the latest waveform call, kept for the next one's (see generateFrom).
  std::vector<Value> argumentValues_;
  AsmCommands& asm_;
  WarningCallback warning_;
  Resources* staticScope_ = nullptr;
  std::unordered_map<std::string, BuiltinFunction> builtins_;
  std::unordered_map<std::string, std::vector<std::string>> deprecatedNames_;
  std::set<std::string> fifoIncompatible_;
  /// Names that only the waveform generator knows, as calls found them: a
  /// call of one goes straight to it.
  boost::unordered_flat_set<std::string> waveformFunctions_;
  MathCompiler mathCompiler_;
  std::vector<int32_t> nodeWrites_;
  ExternalTrigger externalTrigger_ = ExternalTrigger::none;
  std::set<std::string> requiredOptions_;
};

}  // namespace vexal::awg
