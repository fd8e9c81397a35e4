// Scanning and parsing one sequencer program text into its syntax tree.
#pragma once

#include "awg/scanner/ScannerState.h"
#include "awg/tree/SyntaxTree.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vexal::awg {

/// How the parser ended, in the numbers the generated parser returns.
enum class ParseResult : int { accepted = 0, syntaxError = 1, stackExhausted = 2 };

/// What one parse produced.
struct ParseOutcome {
  /// The tree; its root is null for a program without declarations or
  /// statements, and whenever a message was reported.
  std::unique_ptr<SyntaxTree> tree = std::make_unique<SyntaxTree>();
  /// A lexical or syntax error was reported.
  bool errorOccurred = false;
  /// A fatal scanner condition ended the parse; its text.
  std::string fatal;
  ParseResult result = ParseResult::accepted;
  /// The cancellation ended the scan.
  bool cancelled = false;
  /// Characters the scanner examined (see ScannerState::steps).
  uint64_t scanSteps = 0;

  Expression* root() const { return tree->root(); }
};

/// Scans and parses a whole program text (a zero byte in it is a character
/// like any other, except zero bytes that end it, a C caller's terminator) with a scanner of its own; every lexical and
/// syntax message goes to `callback` with its line; `cancelled`, when given, is asked as the scan goes on,
/// and true ends it. A byte-order mark in front of the text is skipped. Safe to run on several threads at once.
ParseOutcome parseProgram(const std::string& source, const ParserMessageCallback& callback,
                          std::function<bool()> cancelled = nullptr);

}  // namespace vexal::awg
