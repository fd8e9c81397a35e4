// The compiler's back-end steps: load placement, wavetable allocation, code
// generation, optimisation and timing analysis of an evaluated program.
#include "awg/eval/Compiler.h"

#include "awg/backend/Optimizer.h"
#include "awg/backend/Prefetch.h"
#include "awg/backend/ProgramNode.h"
#include "awg/backend/TimingAnalysis.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/support/AwgCompilerError.h"
#include "awg/symbols/Resources.h"
#include "awg/waveforms/WaveformExceptions.h"
#include "awg/waveforms/Wavetable.h"

#include <boost/throw_exception.hpp>

#include <iostream>
#include <new>

namespace vexal::awg {

bool Compiler::placeAndOptimize(ProgramNode* first, size_t rootIndex) {
  // The placement and the optimiser each work through every entry a few
  // times: a unit of work per entry each, charged before they start (a
  // program too large for the device is then refused before the work).
  budget_.spend(workRates::programEntry, program_.size());
  auto newRegister = [this] { return globalScope_->allocateRegister(); };
  Prefetch prefetch(
      config_, constants_, *asmCommands_, *wavetable_, newRegister,
      [this](const std::string& prefix) { return globalScope_->makeUniqueLabel(prefix); },
      [this](const std::string& text) { warning(text, -1); });
  prefetch.buildTree(first, program_[rootIndex]);

  Optimizer optimizer(
      constants_, asmCommands_->texts(), static_cast<int64_t>(config_.optimizerOptions),
      [this](const std::string& text, int32_t line) { error(text, line); },
      [this](const std::string& text, int32_t line) { info(text, line); }, budget_, newRegister,
      [this] { return asmCommands_->takeEntryId(); });
  program_ = optimizer.removeUnreachableCode(std::move(program_));

  try {
    prefetch.analyzeTree();
  } catch (const QVAWGCompilerException& e) {
    error(e.what(), -1);
  }

  try {
    wavetable_->setUsedWaveforms(prefetch.getUsedWaveforms(static_cast<size_t>(config_.coreIndex)));
    wavetable_->assignWaveIndexImplicit();
    wavetable_->alignWaveformSizes();
    if (config_.fifoPlayMode) {
      wavetable_->assignWaveformAllocationSizes();
      prefetch.updateTree();
    }
    wavetable_->allocate(config_.directMemory && config_.fifoPlayMode, constants_.mappedWaveLayout);
  } catch (const WavetableException& e) {
    addMessage(MessageKind::error, wavetable_->indexFailureLine(), e.what());
    errorFlag_ = true;
    BOOST_THROW_EXCEPTION(CompilerException("Error updating waveforms"));
  }

  try {
    prefetch.placeLoads();
  } catch (const QVAWGCompilerException& e) {
    error(e.what(), -1);
  } catch (const std::bad_alloc&) {
    throw;  // not the placement's failure: the compilation ends
  } catch (const std::exception& e) {
    // The cache model's own failures (cache full, a play without allocation)
    // fail the compilation like the placement's.
    error(e.what(), -1);
  }
  if (config_.debugFlags & debugprint::nodeTree) {
    std::cout << "Generated Tree:\n" << std::string(47, '-') << "\n";
    prefetch.printTree(std::cout, nullptr, 0);
  }

  try {
    program_ = prefetch.generateAsm(std::move(program_));
  } catch (const QVAWGCompilerException& e) {
    BOOST_THROW_EXCEPTION(CompilerException(e.what()));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    BOOST_THROW_EXCEPTION(CompilerException("Error in sequence"));
  }
  if (cancelled()) return false;

  budget_.spend(workRates::programEntry, program_.size());
  try {
    program_ = optimizer.optimize(std::move(program_));
  } catch (const OptimizeException& e) {
    error(e.what(), e.line() < 0 ? currentLine_ : e.line());
  }
  channelMask_ = static_cast<int32_t>(prefetch.getChannelMask());
  channelFlag_ = prefetch.anyChannelFlagSet();
  return !cancelled();
}

void Compiler::analyseTiming() {
  flowGraph_.removeElementsMatching("-args");
  TimingAnalysis timing(constants_, program_, texts());
  timing.chargeTo(budget_);
  try {
    timing.run(flowGraph_, 0, Delay(0, 0, Delay::exact, 0), -1);
  } catch (const TimingAnalysisException& e) {
    addMessage(MessageKind::warning, -1, e.what());
  }
  if (config_.debugFlags & debugprint::flowGraph) std::cout << flowGraph_.toPrettyJson();
}

}  // namespace vexal::awg
