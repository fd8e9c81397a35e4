#include "awg/eval/Compiler.h"

#include "awg/backend/ProgramNode.h"
#include "awg/builtins/CustomFunctions.h"
#include "awg/eval/DirectEvaluation.h"
#include "awg/eval/ProgramListing.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/parser/Parser.h"
#include "awg/symbols/Resources.h"
#include "awg/waveforms/Wavetable.h"
#include "awg/wavegen/WaveformGenerator.h"

#include <boost/numeric/conversion/converter_policies.hpp>
#include <boost/throw_exception.hpp>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <new>

namespace vexal::awg {
namespace {

const std::string dashLine(47, '-');

std::string normalizeLineEndings(const std::string& source) {
  auto replaced = [&source](const std::string& from) {
    std::string out;
    out.reserve(source.size());
    for (size_t pos = 0;;) {
      size_t hit = source.find(from, pos);
      out.append(source, pos, hit == std::string::npos ? std::string::npos : hit - pos);
      if (hit == std::string::npos) return out;
      out += '\n';
      pos = hit + from.size();
    }
  };
  if (source.find("\r\n") != std::string::npos) return replaced("\r\n");
  if (source.find('\r') != std::string::npos) return replaced("\r");
  return source;
}

/// Whether the program may write a text that starts with '_': every text a
/// program makes starts with a literal's first character, a number's, or a
/// name a variable holds, and a literal may start with an escape.
/// Conservative: any quote followed by '_' or '\\' counts, also one that
/// ends a literal.
bool mayWriteGeneratedName(std::string_view source) {
  for (const char* pair : {"\"_", "'_", "\"\\", "'\\"})
    if (source.find(pair) != std::string_view::npos) return true;
  return false;
}

}  // namespace

Compiler::Compiler(const AWGCompilerConfig& config, const DeviceConstants& constants,
                   std::shared_ptr<Wavetable> wavetable)
    : config_(config),
      constants_(constants),
      ownBudget_(wavetable ? nullptr : std::make_unique<CompileBudget>()),
      wavetable_(wavetable ? std::move(wavetable) : std::make_shared<Wavetable>(constants, 0, *ownBudget_)),
      budget_(wavetable_->budget()),
      waveformGenerator_(
          std::make_unique<WaveformGenerator>(wavetable_, [this](const std::string& text) { warning(text, -1); })),
      asmCommands_(std::make_unique<AsmCommands>(makeAsmCommandsImpl(config.deviceType),
                                                 [this](const std::string& text) { warning(text, -1); })),
      flowGraph_(constants, &budget_) {
  asmCommands_->chargeTo(budget_);
  // A work limit reached inside unrolled loops or expanded calls is reported
  // where the outermost of them starts: deep inside, the line would name a
  // statement that is cheap by itself.
  budget_.setPlace([this] { return repeatedWork_.depth > 0 ? repeatedWork_.line : -1; });
  // No waveform may be larger than the device memory its image goes to.
  waveformGenerator_->setWaveMemoryLimit(config.deviceMemorySize());
  resetBuiltins();
}

void Compiler::resetBuiltins() {
  customFunctions_ =
      std::make_unique<CustomFunctions>(config_, constants_, wavetable_, *waveformGenerator_, *asmCommands_,
                                        [this](const std::string& text) { warning(text, -1); });
  direct_ = std::make_unique<DirectEvaluation>(*this);
}

std::vector<int> Compiler::getNodes() const {
  const auto& writes = customFunctions_->nodeWrites();
  return std::vector<int>(writes.begin(), writes.end());
}

int32_t Compiler::getExternalTriggerMode() const { return static_cast<int32_t>(customFunctions_->externalTrigger()); }

std::vector<std::string> Compiler::getRequiredOptions() const {
  const auto& options = customFunctions_->requiredOptions();
  return std::vector<std::string>(options.begin(), options.end());
}

Compiler::~Compiler() {
  budget_.setPlace(nullptr);
  // What its compilations kept piece by piece goes with it; all else with what holds it.
  budget_.releasePieces();
}

const char* messageKindName(MessageKind kind) {
  switch (kind) {
  case MessageKind::error: return "error";
  case MessageKind::warning: return "warning";
  case MessageKind::info: return "info";
  }
  return "message";
}

size_t Compiler::ByMessage::operator()(const MessageKey& key) const {
  size_t hash = boost::hash<std::string_view>()(key.text);
  boost::hash_combine(hash, key.line);
  return hash;
}

bool Compiler::ByMessage::operator()(const MessageKey& a, uint32_t b) const {
  const CompilerMessage& message = (*messages)[b];
  return a.line == message.line && a.text == message.text;
}

void Compiler::addMessage(MessageKind kind, int line, std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // Made by a formatter, hashed, and compared where the hashes agree: a
  // message that quotes a long text costs many times a copy of it. No limit
  // is checked here: the message may report one.
  budget_.count(workRates::message.unitsFor(text.size()) + 1, WorkKind::texts);
  // The same text on the same line is reported once, whatever its kind.
  if (messageIndex_.find(MessageKey{line, text}) != messageIndex_.end()) return;
  // A program that reports a new text at every step is held to the limit of
  // one text for all its messages: the later ones are left out, and a
  // warning at the first of them says so.
  const uint64_t bytes = text.size() + sizeof(CompilerMessage) + sizeof(uint32_t);
  if (messageBytes_ + bytes > config_.limits.textBytes || messages_.size() >= UINT32_MAX) {
    if (!std::exchange(messagesLeftOut_, true))
      messages_.push_back({MessageKind::warning, line,
                           "further messages left out from here on: the program's messages would take more than " +
                               std::to_string(config_.limits.textBytes) + " bytes"});
    return;
  }
  messageBytes_ += bytes;
  messages_.push_back({kind, line, std::move(text)});
  try {
    messageIndex_.insert(static_cast<uint32_t>(messages_.size() - 1));
  } catch (...) {
    messages_.pop_back();  // a message the index does not hold is not kept
    throw;
  }
  // Held as all else the compilation holds; the limit is checked by the next
  // charge, as the message may report it.
  budget_.holdUnchecked(bytes, Holding::messages);
}

void Compiler::error(const std::string& text, int line) {
  // What failed threw and caught on its way here, and its text was made:
  // a call that fails in every iteration of a loop costs many times one
  // that succeeds.
  budget_.count(workRates::error.unitsFor(1), workRates::error.kind);
  addMessage(MessageKind::error, line < 0 ? currentLine_ : line, text);
  errorFlag_ = true;
  ++errorsReported_;
}

void Compiler::warning(const std::string& text, int line) {
  addMessage(MessageKind::warning, line < 0 ? currentLine_ : line, text);
}

void Compiler::info(const std::string& text, int line) {
  addMessage(MessageKind::info, line < 0 ? currentLine_ : line, text);
}

void Compiler::parserError(int line, const std::string& text) { addMessage(MessageKind::error, line, text); }

std::vector<int> Compiler::getLineNumbers(int base) const {
  std::vector<int> out;
  int instruction = 0;
  int listingLine = 0;
  for (const auto& entry : program_) {
    int op = entry.instruction.opcode;
    if (op == opcode::none) continue;
    ++listingLine;
    if (op == opcode::label) continue;
    out.insert(out.end(), {base + instruction, instruction, listingLine, entry.line});
    ++instruction;
  }
  return out;
}

platform::HugePageString Compiler::getTimingJson() const {
  return config_.timingAnalysis ? flowGraph_.toJson<platform::HugePageString>() : platform::HugePageString();
}

void Compiler::setCancelCallback(const std::shared_ptr<CancelCallback>& callback) {
  budget_.setCancelCallback(callback);
}

bool Compiler::cancelled() const { return budget_.cancelled(); }

Expression* Compiler::parse(const std::string& source) {
  programList_ = programPart_ = nullptr;
  programEntries_ = nullptr;
  // The last program's tree goes first: the new one is held against the budget as it grows.
  tree_.reset();
  direct_->forget();
  mayGiveBack_ = ++programsParsed_ == 1 && !mayWriteGeneratedName(source);
  currentLine_ = 0;
  ParseOutcome outcome;
  try {
    outcome = parseProgram(
        source, [this](int line, const std::string& text) { parserError(line, text); }, [this] { return cancelled(); });
  } catch (const CompileLimitException& e) {
    reportLimit(e);
    BOOST_THROW_EXCEPTION(CompilerException("Compiler error while parsing sequence"));
  }
  if (outcome.cancelled) throw CompileCancelled{};
  if (!outcome.fatal.empty()) BOOST_THROW_EXCEPTION(CompilerException("Lexer error while parsing sequence"));
  if (outcome.errorOccurred) BOOST_THROW_EXCEPTION(CompilerException("Syntax error while parsing sequence"));
  // Only an annotated listing quotes the source: a program is not held twice while it is evaluated.
  if (config_.annotateListing) source_ = source;
  lineStarts_.clear();  // found when a listing first needs a source line
  tree_ = std::move(outcome.tree);
  return tree_->root();
}

std::string_view Compiler::sourceLine(int line) const {
  if (line < 1 || static_cast<size_t>(line) > lineStarts_.size()) return {};
  size_t start = lineStarts_[line - 1];
  size_t end = source_.find('\n', start);
  return std::string_view(source_).substr(start, (end == std::string::npos ? source_.size() : end) - start);
}

void Compiler::annotate() {
  if (lineStarts_.empty())
    for (size_t pos = 0; pos < source_.size();) {
      size_t end = source_.find('\n', pos);
      if (end == std::string::npos) end = source_.size();
      lineStarts_.push_back(pos);
      pos = end + 1;
    }
  int lastLine = 0;
  comments_.assign(program_.size(), TextId{});
  for (size_t k = 0; k < program_.size(); ++k) {
    const Assembler& entry = program_[k];
    int line = entry.line;
    if (line == 0) {
      lastLine = 0;
      continue;
    }
    int op = entry.instruction.opcode;
    if (line < 0 || line == lastLine || op == opcode::none || op == opcode::nop || op == opcode::label) continue;
    std::string_view text = sourceLine(line);
    if (text.empty()) continue;
    comments_[k] = asmCommands_->texts().intern(std::to_string(line) + ": " + std::string(text));
    lastLine = line;
  }
}

const AsmTexts& Compiler::texts() const { return asmCommands_->texts(); }

AsmProgram Compiler::compile(const std::string& source) {
  // Every long text a value of this compilation keeps, and every list of its
  // program entries, is held against its budget.
  const CompileBudget::Charging charging(budget_);
  try {
    return compileProgram(source);
  } catch (const CompileLimitException& e) {
    // A limit reached after the evaluation: a wave file read for the
    // allocation, the work of the back end.
    reportLimit(e);
    BOOST_THROW_EXCEPTION(CompilerException("Error updating waveforms"));
  } catch (const CompileCancelled&) {
    // A cancelled compilation is a partial program: nothing of it is returned.
    return {};
  } catch (const std::bad_alloc&) {
    // Whichever step ran out of memory, the program asked for more than the
    // compiler could take (the evaluation reports its own with the line).
    const std::string text = budget_.outOfMemoryText();
    error(text, 0);
    BOOST_THROW_EXCEPTION(CompilerException(text));
  }
}

void Compiler::refuseIfFarTooLarge() {
  uint64_t instructions = 0;
  for (const Assembler& entry : program_)
    instructions += entry.instruction.opcode != opcode::none && entry.instruction.opcode != opcode::label;
  if (instructions <= wholeProgramLimit()) return;
  // Nothing shows a program this far from fitting: it goes at once.
  AsmList().swap(program_);
  error(ErrorMessages::format(12, instructions, constants_.maxProgramWords), 0);
  BOOST_THROW_EXCEPTION(CompilerException("Compiler error while generating assembly"));
}

void Compiler::reportLimit(const CompileLimitException& e) {
  if (e.kind() != LimitKind::work) {
    error(e.what(), e.line() >= 0 ? e.line() : currentLine_);
    return;
  }
  // Named by what took the most work, where the user can change it: the
  // outermost unrolled loop or expanded call for the evaluation, the call
  // of the waveform function that computed the most.
  // Work repeated by a loop or a call is the loop's or the call's.
  int line = budget_.limitPlace() >= 0 ? budget_.limitPlace() : currentLine_;
  std::string cause;
  switch (budget_.largestWork()) {
  case WorkKind::evaluation:
    cause = budget_.limitPlace() >= 0
                ? "the compile-time loops and function calls from this line on evaluate too many statements (each "
                  "unrolled iteration and each expanded call counts every time); let the device repeat them (a var "
                  "loop, repeat) or make fewer iterations and calls"
                : "it has too many statements to evaluate; make the program shorter";
    break;
  case WorkKind::texts:
    cause = "it makes, copies and compares too much text; make shorter texts, or fewer of them in compile-time loops";
    break;
  case WorkKind::waveforms:
    line = currentLine_;  // the call that asked for the samples
    cause = "the waveform function '" + budget_.spenderName() +
            "' computes too many samples; make fewer or shorter waveforms with it";
    break;
  case WorkKind::copies:
    line = currentLine_;  // the call that copies
    cause = "the waveform function '" + budget_.spenderName() +
            "' copies too many samples of other waveforms (a waveform grown in a compile-time loop is copied whole "
            "in every iteration); make a long waveform in one call (join all its parts at once), or play its parts "
            "one after another";
    break;
  case WorkKind::lookups:
    // Searches: a call found again is the evaluation's, a few units whatever
    // its waveform; what is left is calls of many arguments, compared one by one.
    cause = "it searches the waveforms it generated for too many waveform calls, comparing every argument of "
            "each; make calls of many arguments (a long vect) once, outside compile-time loops, or read such "
            "waveforms from a file";
    break;
  case WorkKind::backEnd:
    cause = "its program has too many entries to place and optimise; let the device repeat what compile-time loops "
            "and calls unroll (a var loop, repeat)";
    break;
  case WorkKind::timing:
    cause = "its timing report follows too many paths through run-time loops and branches nested in one another; "
            "compile it without the timing report, or nest fewer of them";
    break;
  }
  error(compilerWorkText(cause), e.line() >= 0 ? e.line() : line);
}

AsmProgram Compiler::compileProgram(const std::string& rawSource) {
  errorFlag_ = false;
  messages_.clear();
  messageIndex_.clear();
  messageBytes_ = 0;
  messagesLeftOut_ = false;
  program_ = AsmList();  // its buffer is held until the list lets it go
  comments_.clear();
  source_.clear();
  lineStarts_.clear();
  if (config_.coreIndex >= config_.coreCount)
    BOOST_THROW_EXCEPTION(CompilerException(ErrorMessages::format(39, config_.coreIndex, config_.coreCount)));
  asmCommands_->resetEntryIds();
  // A compilation that failed may leave return labels, the main node and the
  // function flags of its own behind; none of them belongs to the next program.
  returnLabels_.clear();
  flowScopeOf_ = nullptr;  // the scopes of another compilation
  mainNode_ = nullptr;
  inFunctionCall_ = false;
  expandedCalls_.clear();
  checkingDefinition_ = false;
  unrolledBodies_ = 0;
  overrunReportedAt_ = 0;
  nestDepth_ = 0;
  repeatedWork_ = {};
  // All waveforms together no larger than the compiler may hold: by default
  // as many samples as the device's wave memory holds.
  const uint64_t deviceSamples = config_.deviceMemorySize() * 8 / std::max<uint64_t>(constants_.bitsPerSample, 1);
  budget_.start(config_.limits, config_.limits.sampleMemory != 0
                                    ? config_.limits.sampleMemory
                                    : deviceSampleBytes(deviceSamples, machineMemoryBytes()));
  keptInstructions_ = 0;
  flowGraph_.keepCodes(config_.timingAnalysis);
  committed_ = false;
  mayBeUnreachable_ = false;
  // (The start-of-compilation progress report has no receiver: no progress hook
  // is ever installed on a compiler.)

  // Most texts have no carriage return: they are parsed as they are, without a copy.
  std::string normalized;
  const bool rewritten = rawSource.find('\r') != std::string::npos;
  if (rewritten) normalized = normalizeLineEndings(rawSource);
  Expression* tree = parse(rewritten ? normalized : rawSource);
  if (!tree) return {};
  if (cancelled()) return {};
  if (config_.debugFlags & debugprint::syntaxTree) {
    std::cout << "Generated Abstract Syntax Tree:\n" << dashLine << "\n";
    printTree(tree, "");
  }

  // The previous compilation's scopes refer to the previous constants: the
  // global scope goes first.
  globalScope_.reset();
  staticScope_ = std::make_unique<StaticResources>([this](const std::string& text) { warning(text, -1); });
  staticScope_->chargeMemoryTo(budget_);
  staticScope_->addPredefinedConstants(config_, constants_);
  globalScope_ = std::make_unique<GlobalResources>(*staticScope_);
  globalScope_->chargeMemoryTo(budget_);
  globalScope_->reserveVariables(tree_->declarationCount());
  // The random waveform functions draw from the compilation's engine, which
  // every compilation starts afresh.
  waveformGenerator_->setRandomEngine(globalScope_->randomEngine());
  // The built-ins' records (node writes, trigger source, options) are the program's own.
  resetBuiltins();
  customFunctions_->setStaticScope(staticScope_.get());

  FlowGraphNode start = flowGraph_.makeElement(flowStart, "", "global", 0);
  flowGraph_.addElement(start);
  flowGraph_.openLink(start, "", false);

  depth_ = 0;
  EvalResultsPtr result;
  programList_ = tree;
  // A statement list is evaluated with places for the program's head.
  const bool headPlaced = tree->type == eSTMTLIST;
  try {
    // The waveforms' call texts may be the tree's: they are written once the
    // evaluation ends, however it ends, while the tree is there.
    struct CallTextsWritten {
      Compiler& compiler;
      ~CallTextsWritten() { compiler.writeCallTexts(); }
    } callTexts{*this};
    // Everything the program's own statements make goes into it.
    result = evaluateNode(tree, *globalScope_, true);
  } catch (const CompileLimitException& e) {
    // The limit's text says which limit; the line, where it was reached.
    reportLimit(e);
    BOOST_THROW_EXCEPTION(CompilerException("Compiler error while evaluating sequence"));
  } catch (const CompileCancelled&) {
    throw;
  } catch (const std::bad_alloc&) {
    error(budget_.outOfMemoryText(), currentLine_);
    BOOST_THROW_EXCEPTION(CompilerException("Compiler error while evaluating sequence"));
  } catch (const ResourcesException& e) {
    error(e.what(), currentLine_);
    BOOST_THROW_EXCEPTION(CompilerException("Internal compiler error"));
  } catch (const boost::numeric::bad_numeric_cast& e) {
    error(e.what(), currentLine_);
    BOOST_THROW_EXCEPTION(CompilerException("Numeric error in sequence"));
  } catch (const std::exception& e) {
    error(e.what(), currentLine_);
    BOOST_THROW_EXCEPTION(CompilerException("Error in sequence"));
  } catch (...) {
    error(ErrorMessages::get(243), currentLine_);
    BOOST_THROW_EXCEPTION(CompilerException("Error in sequence"));
  }
  programList_ = programPart_ = nullptr;
  programEntries_ = nullptr;
  if (errorFlag_) BOOST_THROW_EXCEPTION(CompilerException("Compiler error while evaluating sequence"));

  FlowGraphNode end = flowGraph_.makeElement(flowEnd, "", "global", 0);
  flowGraph_.closeLink(end, false);
  flowGraph_.addElement(end);

  asmCommands_->setCurrentLine(0);
  Assembler startLabel = asmCommands_->label(globalScope_->makeUniqueLabel("start"));
  // The root entry under which the back end hangs the program's node tree.
  Assembler root = asmCommands_->loadNode();
  root.tag = start.id;
  // With main, the node tree starts at main's body, and the root entry stands where it does.
  if (globalScope_->hasMain() && mainNode_) root.id = mainNode_->asmID;
  // The evaluated list becomes the program: it has room for the entries around
  // it, so a long program is not copied.
  if (result) program_ = std::move(result->asmList);
  program_.reserve(program_.size() + programFrame);
  Assembler head[] = {std::move(startLabel), std::move(root)};
  static_assert(std::size(head) == programHead);
  if (result && headPlaced && program_.size() >= programHead)
    std::move(std::begin(head), std::end(head), program_.begin());
  else
    program_.insert(program_.begin(), std::make_move_iterator(std::begin(head)),
                    std::make_move_iterator(std::end(head)));
  program_.push_back(asmCommands_->wwvf());
  program_.push_back(asmCommands_->nop());
  Assembler last = asmCommands_->end();
  last.tag = end.id;
  program_.push_back(std::move(last));

  ProgramNode* firstNode = globalScope_->hasMain() && mainNode_ ? mainNode_ : (result ? result->programNodes : nullptr);
  if (!placeAndOptimize(firstNode, 1)) return {};

  if (config_.deviceType == DeviceType::BRALOLI || config_.deviceType == DeviceType::BRALOQA) {
    // The prologue belongs to no source line (the back end leaves the line of its last entry set).
    asmCommands_->setCurrentLine(0);
    // In front, within the room the list keeps for it (at worst the list grows
    // to the exact size): the long program is neither copied nor doubled.
    AsmList prologue = asmCommands_->programPrologue();
    program_.reserve(program_.size() + prologue.size());
    program_.insert(program_.begin(), std::make_move_iterator(prologue.begin()),
                    std::make_move_iterator(prologue.end()));
  }
  // A program whose count of instructions was not sure in the evaluation
  // (register operations that the optimiser might have taken out) has its
  // count now: past the same limit, nothing more is made of it.
  refuseIfFarTooLarge();
  if (config_.annotateListing) annotate();
  if (config_.timingAnalysis) analyseTiming();
  if (config_.debugFlags & debugprint::listing) {
    std::cout << "\nOutput file:\n" << dashLine << "\n";
    printProgramListing(program_, texts(), false, comments_);
  }
  if (errorFlag_) BOOST_THROW_EXCEPTION(CompilerException("Compiler error while assembling output file"));
  if (config_.debugFlags & debugprint::scopes) globalScope_->dump(std::cout);

  // Nothing reads the tree after evaluation (user functions are expanded only
  // during it): the output does not come on top of it. Released right after
  // evaluation, its memory went back to the system, and the back end fetched
  // it again page by page.
  tree_.reset();
  AsmProgram out;
  out.texts = asmCommands_->sharedTexts();
  out.instructions.reserve(program_.size());
  for (size_t k = 0; k < program_.size(); ++k) {
    if (program_[k].instruction.opcode == opcode::none) continue;
    out.instructions.push_back(program_[k].instruction);
    if (!comments_.empty()) out.comments.push_back(comments_[k]);
  }
  requiredSampleRate_ = staticScope_->sampleRateUsed();
  return out;
}

uint64_t Compiler::directEvaluationTries() const { return direct_->tries(); }
uint64_t Compiler::directEvaluationDepartures() const { return direct_->departures(); }
uint64_t Compiler::directEvaluationUnitsGivenBack() const { return direct_->unitsGivenBack(); }

}  // namespace vexal::awg
