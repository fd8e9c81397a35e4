/*
 * Splits a dotted text into a node path, an optional signal name and the operations after it, and
 * joins path and signal text back together. Both constructors end in the same parse step; one
 * takes the path from the first part, the other has stored it already. The path has to be known
 * before the signal part is read, because it decides whether operation words are recognised.
 */
#include "modules/framework/PathSignalPair.h"

#include <array>
#include <string_view>
#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include "foundation/utilities/TextUtil.h"

namespace vexal {
namespace {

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

PathSignalPair::PathSignalPair(std::string path, const std::string& signalText) : m_path(std::move(path)) {
  parse(*this, signalText, false);
}

std::string PathSignalPair::toString() const { return m_signalText.empty() ? m_path : m_path + "." + m_signalText; }

void PathSignalPair::parse(PathSignalPair& pair, const std::string& text, bool textBeginsWithPath) {
  std::vector<std::string> parts;
  boost::algorithm::split(parts, text, boost::algorithm::is_any_of("."));
  std::size_t next = 0;
  if (textBeginsWithPath && !parts.empty()) {
    pair.m_path = parts[0];
    next = 1;
  }
  // Under "/local" every part may name a signal: local nodes have no operations.
  const bool operationsApply = !startsWithIgnoringCase(pair.m_path, "/local");
  // An operation word directly after the path means that no signal is named. "/dev1/x.r.avg" gives
  // the name "r", the operation "avg" and the text "r.avg"; "/dev1/x.avg" gives no name and the
  // text "avg".
  if (next < parts.size() && !(operationsApply && isOperationWord(parts[next]))) {
    pair.m_signalName = parts[next];
    pair.m_signalText = parts[next];
    ++next;
  }
  pair.m_operations.clear();
  for (; next < parts.size(); ++next) {
    pair.m_operations.push_back(parts[next]);
    // Without a signal name the first operation starts the text, so it must not get a leading dot.
    if (!pair.m_signalText.empty()) {
      pair.m_signalText += ".";
    }
    pair.m_signalText += parts[next];
  }
}

}  // namespace vexal
