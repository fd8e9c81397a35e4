// The wave part of a play built-in's argument list, parsed into the waves of each core of the channel group.
#pragma once

#include "awg/builtins/CustomFunctions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexal::awg {

/// One wave placed on channels (counted from 1) of one core.
struct WaveEntry {
  /// The wave argument; a filler for the further channels of a multi-channel
  /// wave is the const 0.
  EvalResultValue argument;
  std::vector<int> channels;
};

/// The text of a wave argument (a waveform name); empty for an argument without one.
std::string waveText(const EvalResultValue& argument);
/// Whether the argument is a filler of a multi-channel wave (a const).
inline bool isFiller(const EvalResultValue& argument) { return argument.varType == varConst; }

/// The waves of one call, placed on the cores of the channel group: numbered
/// (`playWave(1, w1, 2, w2)`, `playWave(1, 2, w)`) or unnumbered
/// (`playWave(w1, w2)`) channels, each named waveform looked up in the
/// wavetable. Failures are CustomFunctionsException and
/// CustomFunctionsValueException with the argument's position.
class CustomFunctions::PlayArguments {
 public:
  PlayArguments(const AWGCompilerConfig& config, Wavetable& wavetable, const WarningCallback& warning,
                std::string function, bool auxiliary);

  /// Parses the waves; returns the position behind the last string or wave argument.
  size_t parse(const BuiltinArguments& args);

  /// The longest wave of all cores (messages 223 and 224 for an unusable one).
  uint32_t maxWaveLength() const;
  const std::vector<WaveEntry>& core(size_t index) const { return entries_[index]; }
  size_t coreCount() const { return entries_.size(); }
  /// The arguments of a core's entries without the fillers.
  BuiltinArguments waveArguments(size_t core) const;
  /// The 14-bit channel-slot mask of a core: bit (c - 1) + 7 j cleared for every
  /// channel c of its j-th entry that names a wave (or every entry, `allEntries`).
  int32_t channelMask(size_t core, bool allEntries = false) const;
  /// At least two entries and the first names no wave.
  bool firstWaveEmpty(size_t core) const;
  bool argSeen() const { return argSeen_; }
  uint16_t channelsPerCore() const { return channelsPerCore_; }
  const std::string& function() const { return function_; }

 private:
  size_t parseNumbered(const BuiltinArguments& args, size_t end);
  size_t parseUnnumbered(const BuiltinArguments& args, size_t end);
  /// The waveform of a name (message 217), its not-unique warning, its samples loaded.
  std::shared_ptr<Waveform> lookUp(const std::string& name, size_t position) const;
  [[noreturn]] void mixed(size_t position) const;

  Wavetable& wavetable_;
  const WarningCallback& warning_;
  std::string function_;
  uint16_t channelsPerCore_;
  uint32_t channelLimit_;
  std::vector<std::vector<WaveEntry>> entries_;
  bool argSeen_ = false;
};

/// The rate index of the arguments behind the waves: -1 (auxiliary: 5) without
/// one, the const's value (auxiliary: less 2); message 153 for another type,
/// 228 for more than one.
int32_t parsePlayRate(const BuiltinArguments& args, size_t from, const std::string& function, bool auxiliary);

}  // namespace vexal::awg
