// Wildcard patterns to regular expressions.
#include "foundation/utilities/PathPattern.h"

namespace vexal {

namespace {

// The search resumes behind the inserted text, so a replacement that itself contains the searched
// text, as "[^/]*" contains "*", is not expanded again. An empty search text would never let the
// loop end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

boost::regex compileIgnoringCase(const std::string& expression) {
  // No caller reads sub-matches, and not tracking them makes every match cheaper.
  return boost::regex(expression, boost::regex::perl | boost::regex::icase | boost::regex::nosubs);
}

}  // namespace

namespace detail {

std::string pathPatternExpression(std::string_view pattern) {
  std::string converted;
  if (!pattern.empty()) {
    converted = replaceAll(std::string(pattern), "*/", "[^/]+/");
    converted = replaceAll(std::move(converted), "*", "[^/]*");
    if (converted.back() == '*') {
      converted.back() = '+';
    }
  }
  return "^(" + converted + ")(/.*)?";
}

std::string wildcardExpression(std::string_view pattern, bool prefix) {
  static constexpr std::string_view level = "[^\\/]+";
  std::string expression = replaceAll(std::string(pattern), "*", level);
  if (prefix) {
    // A trailing level expression gives way to ".*", which also crosses "/" and accepts nothing at
    // all. Without one, ".*" is appended directly, so "/dev1" becomes "/dev1.*".
    if (expression.size() >= level.size() &&
        expression.compare(expression.size() - level.size(), level.size(), level) == 0) {
      expression.replace(expression.size() - level.size(), level.size(), ".*");
    } else {
      expression += ".*";
    }
  }
  return expression;
}

}  // namespace detail

PathPattern::PathPattern(std::string_view pattern)
    : expression_(compileIgnoringCase(detail::pathPatternExpression(pattern))) {}

bool PathPattern::matches(std::string_view path) const {
  return boost::regex_match(path.begin(), path.end(), expression_);
}

boost::regex wildcardRegex(std::string_view pattern, bool prefix) {
  return compileIgnoringCase(detail::wildcardExpression(pattern, prefix));
}

bool matchesRegex(std::string_view text, const boost::regex& expression) {
  return boost::regex_match(text.begin(), text.end(), expression);
}

}  // namespace vexal
