#include "awg/parser/Parser.h"

#include "awggen/Grammar.h"

#include <memory>
#include <string_view>

typedef void* yyscan_t;
int seqscanlex_init_extra(vexal::awg::ScannerState* state, yyscan_t* scanner);
int seqscanlex_destroy(yyscan_t scanner);

namespace vexal::awg {
namespace {

/// Owns one scanner instance for the length of a parse.
class ScannerInstance {
 public:
  explicit ScannerInstance(ScannerState& state) {
    if (seqscanlex_init_extra(&state, &scanner_) != 0) scanner_ = nullptr;
  }
  ~ScannerInstance() {
    if (scanner_) seqscanlex_destroy(scanner_);
  }
  ScannerInstance(const ScannerInstance&) = delete;
  ScannerInstance& operator=(const ScannerInstance&) = delete;
  yyscan_t get() const { return scanner_; }

 private:
  yyscan_t scanner_ = nullptr;
};

}  // namespace

ParseOutcome parseProgram(const std::string& source, const ParserMessageCallback& callback,
                          std::function<bool()> cancelled) {
  ParseOutcome outcome;
  ScannerState state;
  state.callback = callback;
  state.cancelled = std::move(cancelled);
  state.texts = &outcome.tree->texts();
  // Zero bytes that end the text are a C caller's terminator, not part of the program; a zero byte
  // with text after it is a character the scanner refuses.
  std::string_view text(source);
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  // An editor's byte-order mark in front of the text is no character of the program.
  constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, byteOrderMark.size()) == byteOrderMark) text.remove_prefix(byteOrderMark.size());
  state.unread = text;
  try {
    ScannerInstance scanner(state);
    if (!scanner.get()) {
      outcome.fatal = "out of dynamic memory in yylex_init";
      return outcome;
    }
    outcome.result = static_cast<ParseResult>(seqparse(scanner.get(), &state, outcome.tree.get()));
    if (!state.fatal.empty() || state.errorOccurred) outcome.tree->setRoot(nullptr);
  } catch (const ScannerFatalError& e) {
    // raised while the buffer was set up, outside the parser's own handling
    state.fatal = e.what();
  }
  if (state.interruption) std::rethrow_exception(state.interruption);
  outcome.errorOccurred = state.errorOccurred;
  outcome.fatal = state.fatal;
  outcome.cancelled = state.wasCancelled;
  outcome.scanSteps = state.steps;
  if (outcome.cancelled) outcome.tree->setRoot(nullptr);
  return outcome;
}

}  // namespace vexal::awg
