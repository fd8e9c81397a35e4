// Externally selected playback (setWaveDIO, playWaveDIO, playWaveTrelk), wave
// indices (assignWaveIndex) and command table entries (executeTableEntry).
#include "awg/builtins/BuiltinSupport.h"
#include "awg/builtins/PlayArguments.h"

#include "awg/backend/AsmCommands.h"
#include "awg/backend/ProgramNode.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/symbols/Resources.h"
#include "awg/waveforms/Waveform.h"
#include "awg/waveforms/Wavetable.h"

#include <algorithm>

namespace vexal::awg {

using builtin::isConstant;
using builtin::readConstant;
using builtin::refuse;

// Binds one waveform to one DIO value through a table node, so that playWaveDIO can later select
// it. The first argument is the DIO value, and the list behind it goes through the same parser
// that assignWaveIndex uses. Only the compiled core's waves reach the node.
EvalResultsPtr CustomFunctions::setWaveDIO(const BuiltinArguments& args, Resources&) {
  const std::string name = "setWaveDIO";
  claimExternalTrigger(ExternalTrigger::dio);
  checkDeviceSupport(name, 2);
  if (args.size() < 2) refuse(57, name, 2, args.size());
  if (args[0].varType == varCvar) refuse(233);
  const int32_t dioValue = args[0].value.toInt();
  // Positions in messages count from the first wave argument.
  const BuiltinArguments waves(args.begin() + 1, args.end());
  PlayArguments parsed(config_, *mainWavetable_, warning_, name, false);
  // parse returns the position where the waves stop, and parsePlayRate goes on from there, so the
  // two calls have to stay in this order.
  const size_t end = parsed.parse(waves);
  const int32_t rate = parsePlayRate(waves, end, name, false);

  auto r = builtin::voidResult();
  const size_t compiled = static_cast<size_t>(config_.coreIndex);
  // This exit stands before the reservation: a call without waves for the compiled core returns an
  // empty result and takes no wave memory for its DIO value.
  if (parsed.argSeen() || parsed.core(compiled).empty()) return r;
  const uint32_t longest = parsed.maxWaveLength();
  const int32_t mask = parsed.channelMask(compiled, true);
  std::shared_ptr<Waveform> waveform =
      combineWaves(parsed.waveArguments(compiled), parsed.channelsPerCore(), false, name, longest, false);

  // The wave memory the DIO value's waveform takes, padded as wave memory is.
  const uint64_t length = waveform->signal.length;
  const uint64_t granularity = std::max<uint32_t>(constants_.waveLengthGranularity, 1);
  // Rounds up to whole granules, then raises to the minimum. With a granularity of 16 and a
  // minimum of 32, 40 samples become 48 and 10 become 16, then 32. Length 0 stays 0 instead of
  // being lifted to the minimum.
  const uint64_t padded = length == 0 ? 0
                                      : std::max<uint64_t>(constants_.minWaveLength,
                                                           granularity * ((length + granularity - 1) / granularity));
  // Counts in 64 bits over the channels of the combined waveform. For 2 channels of 16 bits and 48
  // padded samples this is 1536 bits, and the call below rounds up to whole bytes, here 192.
  const uint64_t bits = uint64_t{waveform->signal.channels} * constants_.bitsPerSample * padded;
  if (!mainWavetable_->reserveWaveMemory(dioValue, (bits + 7) / 8)) refuse(234);

  Assembler table = asm_.tableNode(dioValue, waveform, parsed.firstWaveEmpty(compiled), false, rate, mask, false, 0,
                                   static_cast<int>(longest));
  // The node is taken before the entry is moved into the result; after the move, table.node could
  // no longer be relied on.
  r->programNodes = table.node;
  r->addAsm(std::move(table));
  return r;
}

EvalResultsPtr CustomFunctions::playWaveDIO(const BuiltinArguments& args, Resources&) {
  const std::string name = "playWaveDIO";
  claimExternalTrigger(ExternalTrigger::dio);
  checkDeviceSupport(name, 2 | 16);
  if (!args.empty()) refuse(62, name);
  auto r = builtin::voidResult();
  // The immediate carries a selector above the tableIndexBits low bits that hold a table index.
  // Selector 1 with index 0 is the same value that playWaveTrelk uses for raw data.
  r->addAsm(asm_.wvft(0, 1 << constants_.tableIndexBits));
  return r;
}

EvalResultsPtr CustomFunctions::playWaveTrelk(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "playWaveTrelk";
  claimExternalTrigger(ExternalTrigger::trelk);
  if (args.size() != 1) refuse(87, name, 1, args.size());
  if (args[0].varType != varConst) refuse(58, name);
  const int type = args[0].value.toInt();
  const int k = static_cast<int>(constants_.tableIndexBits);
  // The selectors 1, 9 and 13 are shifted above the index bits, so the index part stays 0. With 10
  // index bits they give 1024, 9216 and 13312.
  int immediate = 0;
  if (type == readConstant(scope, "TRELK_DATA_RAW"))
    immediate = 1 << k;
  else if (type == readConstant(scope, "TRELK_DATA_ESMOR_REGISTER"))
    immediate = 9 << k;
  else if (type == readConstant(scope, "TRELK_DATA_ESMOR_DECODER"))
    immediate = 13 << k;
  else
    refuse(113);
  auto r = builtin::voidResult();
  r->addAsm(asm_.wvft(0, immediate));
  return r;
}

// Loads the waves under a fixed wavetable index. The parser consumes the waves, and exactly one
// constant has to remain behind them: a missing or non-constant one gives message 143, a further
// argument message 144.
EvalResultsPtr CustomFunctions::assignWaveIndex(const BuiltinArguments& args, Resources&) {
  const std::string name = "assignWaveIndex";
  if (args.empty()) refuse(57, name, 2, 0);
  PlayArguments parsed(config_, *mainWavetable_, warning_, name, false);
  const size_t end = parsed.parse(args);
  // The index stands right behind the waves; none at all is no const index either.
  if (end >= args.size() || !isConstant(args[end])) refuse(143, name);
  if (end + 1 < args.size()) refuse(144, name);
  auto r = builtin::voidResult();
  if (parsed.argSeen()) return r;
  const int32_t index = args[end].value.toInt();
  const uint32_t longest = parsed.maxWaveLength();
  const size_t compiled = static_cast<size_t>(config_.coreIndex);
  const BuiltinArguments waves = parsed.waveArguments(compiled);
  // Stays null when the compiled core has no waves. The length check and the load node below still
  // run then, and no index is assigned.
  std::shared_ptr<Waveform> waveform;
  if (!waves.empty()) {
    waveform = combineWaves(waves, parsed.channelsPerCore(), false, name, longest, false);
    waveform->load = true;
    const PlayConfig config = asm_.makePlayConfig(waveform, parsed.firstWaveEmpty(compiled), true, false, -1,
                                                  parsed.channelMask(compiled), false, 0);
    // The play configuration is packed into one word and kept on the waveform, which is filled in
    // completely before the wavetable gives it its index.
    waveform->playConfig = static_cast<int32_t>(playConfigWord(config, -1));
    mainWavetable_->assignIndex(waveform, index);
  }
  checkWaveformLength(waveform);
  Assembler load = asm_.loadNode();
  load.node->waveform = waveform;
  r->programNodes = load.node;
  r->addAsm(std::move(load));
  return r;
}

// Plays a table entry by index. A run-time index travels in its register with selector 2 in the
// immediate, while a constant one is the immediate itself, with no selector and register 0.
EvalResultsPtr CustomFunctions::executeTableEntry(const BuiltinArguments& args, Resources&) {
  const std::string name = "executeTableEntry";
  if (args.empty()) refuse(57, name, 1, 0);
  const EvalResultValue& index = args[0];
  const int k = static_cast<int>(constants_.tableIndexBits);
  auto r = builtin::voidResult();
  if (index.varType == varVar) {
    r->addAsm(asm_.wvft(index.reg, 2 << k));
  } else if (isConstant(index)) {
    const int n = index.value.toInt();
    // The index must fit below the selector bits, or it would change the selector. With 10 index
    // bits the range is 0 to 1023. Only constants can be checked here; a run-time index goes out
    // as it is.
    if (n < 0 || n > (1 << k) - 1) refuse(45);
    r->addAsm(asm_.wvft(0, n));
  } else {
    refuse(44);
  }
  return r;
}

}  // namespace vexal::awg
