// The sequencer compiler: one program text in, the instruction list of one AWG core out.
#pragma once

#include "awg/backend/AsmCommands.h"
#include "awg/backend/FlowGraph.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/eval/CompilerCallbacks.h"
#include "awg/results/EvalResults.h"
#include "awg/tree/SyntaxTree.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vexal::awg {

class GlobalResources;
class Resources;
class StaticResources;
class Wavetable;

/// Kind of a compiler message; the numbers are those the program image and the
/// AWG module's status text carry.
enum class MessageKind : int32_t { error = 0, warning = 1, info = 2 };

/// "error", "warning" or "info".
const char *messageKindName(MessageKind kind);

/// One message of a compilation.
struct CompilerMessage {
  MessageKind kind = MessageKind::error;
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
  /// Scans and parses a program text into the compiler's tree and returns its
  /// root; null for a program without statements. Fills the source lines.
  Expression *parse(const std::string &source);

  void addMessage(MessageKind kind, int line, std::string text);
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
  void setCancelCallback(const std::shared_ptr<CancelCallback> &callback) { cancelCallback_ = callback; }
  /// The entries of the last compilation, pseudo entries included.
  const std::vector<Assembler> &program() const { return program_; }
  const FlowGraph &flowGraph() const { return flowGraph_; }

  /// Evaluates a syntax-tree node in a scope; empty for no result.
  EvalResultsPtr evaluate(Expression *node, Resources &scope);

private:
  bool cancelled() const;
  void setLine(int line);
  EvalResultsPtr evaluateItem(Expression *node, Resources &scope,
                              const std::vector<int> &allowed, const char *where);
  EvalResultsPtr dispatch(Expression *node, Resources &scope);
  /// Evaluates every element of a comma list with `evaluateOne`, joining entries,
  /// values and texts; stops with a warning naming `element` at the first that fails.
  EvalResultsPtr evaluateJoinedList(Expression *node, const char *element,
                                    const std::function<EvalResultsPtr(Expression *)> &evaluateOne);
  EvalResultsPtr evaluateArgumentList(Expression *node, Resources &scope);
  EvalResultsPtr evaluateStatementList(Expression *node, Resources &scope);
  EvalResultsPtr evaluateCommand(Expression *node, Resources &scope);
  EvalResultsPtr evaluateLabel(Expression *node, Resources &scope);
  EvalResultsPtr evaluateVariable(Expression *node, Resources &scope);
  EvalResultsPtr evaluateValue(Expression *node, Resources &scope);
  EvalResultsPtr evaluateArray(Expression *node, Resources &scope);
  EvalResultsPtr evaluateDeclarationList(Expression *node, Resources &scope);
  /// Constructs whose evaluation this compiler does not offer yet: an error at
  /// the node's line, and no result value.
  EvalResultsPtr evaluateUnavailable(Expression *node, Resources &scope);

  int lineOf(Expression *node) const;
  void annotate();
  /// A line of the source text, counted from 1; empty outside the text.
  std::string_view sourceLine(int line) const;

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
  /// The normalised source text and where each of its lines starts.
  std::string source_;
  std::vector<size_t> lineStarts_;
  std::vector<Assembler> program_;
  std::shared_ptr<Wavetable> wavetable_;
  std::unique_ptr<AsmCommands> asmCommands_;
  FlowGraph flowGraph_;
  /// The tree of the current compilation; user functions keep pointers into it.
  std::unique_ptr<SyntaxTree> tree_;
  std::unique_ptr<StaticResources> staticScope_;
  std::unique_ptr<GlobalResources> globalScope_;
  std::weak_ptr<CancelCallback> cancelCallback_;
};

} // namespace vexal::awg
