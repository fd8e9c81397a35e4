// The sequencer compiler: one program text in, the instruction list of one AWG core out.
#pragma once

#include "awg/backend/AsmCommands.h"
#include "awg/backend/FlowGraph.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/eval/CompilerCallbacks.h"
#include "awg/results/EvalResults.h"
#include "awg/tree/Expression.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace vexal::awg {

class Resources;
class StaticResources;
class WaveformGenerator;
class Wavetable;

/// One message of a compilation: kind 0 error, 1 warning, 2 info.
struct CompilerMessage {
  int32_t kind = 0;
  int32_t line = 0;
  std::string text;
};

/// Compiles sequencer programs for one AWG core. All state of a compilation
/// (messages, parser state, entry ids, registers, labels, flow-graph ids, the
/// random engine) belongs to the compiler or to the compilation itself, so
/// compilers on different threads run independently.
class Compiler {
public:
  Compiler(const AWGCompilerConfig &config, const DeviceConstants &constants, std::shared_ptr<Wavetable> wavetable);
  ~Compiler();
  Compiler(const Compiler &) = delete;
  Compiler &operator=(const Compiler &) = delete;

  /// Compiles a program text; throws CompilerException on fatal errors, with
  /// the details left in the messages.
  std::vector<AsmInstruction> compile(const std::string &source);
  /// Scans and parses a program text into its tree; empty for a program
  /// without statements. Fills the source lines.
  std::shared_ptr<Expression> parse(const std::string &source);

  void addMessage(int kind, int line, std::string text);
  void error(const std::string &text, int line = -1);
  void warning(const std::string &text, int line = -1);
  void info(const std::string &text, int line = -1);
  void parserError(int line, const std::string &text);

  std::vector<CompilerMessage> getMessages() const { return messages_; }
  std::vector<int> getChannels() const { return {channelMask_, channelFlag_ ? 1 : 0}; }
  std::vector<int> getLineNumbers(int base) const;
  std::vector<int> getNodes() const { return {}; }
  std::string getTimingJson() const;
  bool hasRequiredSampleRate() const { return requiredSampleRate_; }
  void setCancelCallback(const std::shared_ptr<CancelCallback> &callback);
  /// The entries of the last compilation, pseudo entries included.
  const std::vector<Assembler> &program() const { return program_; }
  const FlowGraph &flowGraph() const { return flowGraph_; }

  /// Evaluates a syntax-tree node in a scope; empty for no result.
  EvalResultsPtr evaluate(const std::shared_ptr<Expression> &node, const std::shared_ptr<Resources> &scope);

private:
  using Handler = EvalResultsPtr (Compiler::*)(const std::shared_ptr<Expression> &, const std::shared_ptr<Resources> &);

  bool cancelled() const;
  void setLine(int line);
  EvalResultsPtr evaluateItem(const std::shared_ptr<Expression> &node, const std::shared_ptr<Resources> &scope,
                              const std::vector<int> &allowed, const char *where);
  EvalResultsPtr dispatch(const std::shared_ptr<Expression> &node, const std::shared_ptr<Resources> &scope);
  /// Evaluates every element of a comma list with `evaluateOne`, joining entries,
  /// values and texts; stops with a warning naming `element` at the first that fails.
  EvalResultsPtr evaluateJoinedList(const std::shared_ptr<Expression> &node, const char *element,
                                    const std::function<EvalResultsPtr(const std::shared_ptr<Expression> &)> &evaluateOne);
  EvalResultsPtr evaluateArgumentList(const std::shared_ptr<Expression> &node, const std::shared_ptr<Resources> &scope);
  EvalResultsPtr evaluateStatementList(const std::shared_ptr<Expression> &node, const std::shared_ptr<Resources> &scope);
  EvalResultsPtr evaluateCommand(const std::shared_ptr<Expression> &node, const std::shared_ptr<Resources> &scope);
  EvalResultsPtr evaluateLabel(const std::shared_ptr<Expression> &node, const std::shared_ptr<Resources> &scope);
  EvalResultsPtr evaluateVariable(const std::shared_ptr<Expression> &node, const std::shared_ptr<Resources> &scope);
  EvalResultsPtr evaluateValue(const std::shared_ptr<Expression> &node, const std::shared_ptr<Resources> &scope);
  EvalResultsPtr evaluateArray(const std::shared_ptr<Expression> &node, const std::shared_ptr<Resources> &scope);
  EvalResultsPtr evaluateDeclarationList(const std::shared_ptr<Expression> &node, const std::shared_ptr<Resources> &scope);
  EvalResultsPtr evaluateFunctionCall(const std::shared_ptr<Expression> &node, const std::shared_ptr<Resources> &scope);
  /// A call of a waveform function: computed at compile time into the wavetable.
  EvalResultsPtr evaluateWaveformCall(const std::shared_ptr<Expression> &node, const std::shared_ptr<Resources> &scope,
                                      const std::string &name);
  /// Constructs whose evaluation this compiler does not offer yet: an error at
  /// the node's line, and no result value.
  EvalResultsPtr evaluateUnavailable(const std::shared_ptr<Expression> &node, const std::shared_ptr<Resources> &scope);

  int lineOf(const std::shared_ptr<Expression> &node) const;
  void annotate();

  const AWGCompilerConfig &config_;
  const DeviceConstants &constants_;
  int32_t currentLine_ = 0;
  bool errorFlag_ = false;
  bool cancelledInEvaluation_ = false;
  uint64_t depth_ = 0;
  int32_t channelMask_ = 0;
  bool channelFlag_ = false;
  bool requiredSampleRate_ = false;
  std::vector<CompilerMessage> messages_;
  std::unordered_set<std::string> messageKeys_;
  std::vector<std::string> sourceLines_;
  std::vector<Assembler> program_;
  std::shared_ptr<Wavetable> wavetable_;
  /// Present when the compiler has a wavetable to put waveforms in.
  std::unique_ptr<WaveformGenerator> waveformGenerator_;
  std::unique_ptr<AsmCommands> asmCommands_;
  FlowGraph flowGraph_;
  std::shared_ptr<StaticResources> staticScope_;
  std::shared_ptr<Resources> globalScope_;
  std::weak_ptr<CancelCallback> cancelCallback_;
};

} // namespace vexal::awg
