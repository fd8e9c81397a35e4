// A node path with a signal selector and the operations applied to it, as in "/dev1/demods/0/sample.x.avg".
#pragma once

#include <deque>
#include <string>

namespace vexal {

/// A node path, the signal selected in its samples and the operations applied to that signal.
class PathSignalPair {
 public:
  /// Splits "path.signal.op..." at dots.
  explicit PathSignalPair(const std::string& text);
  /// Keeps path and splits "signal.op..." at dots.
  PathSignalPair(std::string path, const std::string& signalText);

  const std::string& path() const { return path_; }
  /// Empty when the text names only operations.
  const std::string& signalName() const { return signalName_; }
  /// The signal name followed by each operation, joined by ".".
  const std::string& signalText() const { return signalText_; }
  const std::deque<std::string>& operations() const { return operations_; }

  /// The path, followed by "." and the signal text when there is one.
  std::string toString() const;

 private:
  /// Fills a fresh pair from text; textBeginsWithPath says whether its first part is the node path.
  static void parse(PathSignalPair& pair, const std::string& text, bool textBeginsWithPath);

  std::string path_;
  std::string signalName_;
  std::string signalText_;
  std::deque<std::string> operations_;
};

}  // namespace vexal
