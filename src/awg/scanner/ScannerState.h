// The state one scan of a sequencer program keeps besides the scanner's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vexal::awg {

/// Receives every scanner and parser message with its source line.
using ParserMessageCallback = std::function<void(int line, const std::string& text)>;

class TextArena;

/// The text of an identifier or literal token, kept in the tree's text arena
/// (a plain record, so that the parser's value union can hold it).
struct TokenText {
  const char* data;
  size_t size;
};

/// Line counter, comment flags and message routing of one parse; every parse
/// has its own, so that parses on several threads do not disturb each other.
struct ScannerState {
  int line = 1;
  bool inComment = false;
  bool inBlockComment = false;
  bool inLineComment = false;
  bool errorOccurred = false;
  std::string fatal;  ///< text of a fatal scanner condition; ends the parse
  ParserMessageCallback callback;
  /// Where token texts are kept; they outlive the parse in the tree.
  TextArena* texts = nullptr;
  /// The part of the program text the scanner has not read yet. A zero byte
  /// is a character of the text like any other: only its length ends it.
  std::string_view unread;
  /// Characters the scanner's automaton examined, those it backed up over and
  /// read again included: the work of the scan.
  uint64_t steps = 0;
  /// Asked about every `questionSteps` steps; an answer of true (or an
  /// exception, kept in `interruption`) ends the scan and the parse.
  std::function<bool()> cancelled;
  static constexpr uint64_t questionSteps = uint64_t{1} << 16;
  uint64_t nextQuestion = questionSteps;
  bool wasCancelled = false;
  std::exception_ptr interruption;

  /// Copies the next at most `size` characters of the text into `buffer` and
  /// returns their number; 0 at the end of the text.
  size_t read(char* buffer, size_t size);

  /// Sends a message to the callback (or, without one, to the log as a warning)
  /// and marks the parse as failed.
  void report(int messageLine, const std::string& text);

  /// Asks `cancelled` and moves the next question on; throws ScanCancelled
  /// when the scan is to end.
  void askCancellation();
};

/// The scan was cancelled; it ends the parse as a fatal condition does.
struct ScanCancelled {};

/// A condition the scanner cannot continue from (out of memory, internal
/// failure); it ends the parse instead of the process.
class ScannerFatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vexal::awg
