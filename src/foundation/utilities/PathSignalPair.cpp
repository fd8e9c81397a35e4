/*
 * Splits dotted text into a node path, a signal name and a list of operations, and joins them
 * again on request. Both constructors hand over to one parser, which differs only in whether the
 * path is the first dotted part or was already stored. The signal text is rebuilt alongside the
 * pieces, so it stays in step with the name and the operations.
 */
#include "foundation/utilities/PathSignalPair.h"

#include <array>
#include <string_view>
#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include "foundation/utilities/TextUtil.h"

namespace vexal {
namespace {

// The comparison is case-sensitive, so "AVG" is taken as a signal name.
bool isOperationWord(const std::string& part) {
  static constexpr std::array<std::string_view, 7> words{"avg", "fft", "std", "pwr", "replace", "sd", "comp"};
  for (const std::string_view word : words) {
    if (part == word) {
      return true;
    }
  }
  return false;
}

}  // namespace

PathSignalPair::PathSignalPair(const std::string& text) { parse(*this, text, true); }

PathSignalPair::PathSignalPair(std::string path, const std::string& signalText) : path_(std::move(path)) {
  // The path must be stored before this call, because the parser reads it for the "/local" test.
  parse(*this, signalText, false);
}

std::string PathSignalPair::toString() const { return signalText_.empty() ? path_ : path_ + "." + signalText_; }

void PathSignalPair::parse(PathSignalPair& pair, const std::string& text, bool textBeginsWithPath) {
  std::vector<std::string> parts;
  boost::algorithm::split(parts, text, boost::algorithm::is_any_of("."));
  std::size_t next = 0;
  if (textBeginsWithPath && !parts.empty()) {
    pair.path_ = parts[0];
    next = 1;
  }
  // Under "/local" every part may name a signal: local nodes have no operations.
  const bool operationsApply = !startsWithIgnoringCase(pair.path_, "/local");
  // Only the first part after the path is tested. In "/dev1/demods/0/sample.avg" it is an
  // operation, so the signal name stays empty; whatever follows it is stored as an operation
  // without a check.
  if (next < parts.size() && !(operationsApply && isOperationWord(parts[next]))) {
    pair.signalName_ = parts[next];
    pair.signalText_ = parts[next];
    ++next;
  }
  pair.operations_.clear();
  for (; next < parts.size(); ++next) {
    pair.operations_.push_back(parts[next]);
    // Without a signal name the first operation must not get a leading dot.
    if (!pair.signalText_.empty()) {
      pair.signalText_ += ".";
    }
    pair.signalText_ += parts[next];
  }
}

}  // namespace vexal
