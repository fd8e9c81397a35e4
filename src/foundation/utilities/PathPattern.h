// Node-path patterns with "*" wildcards turned into case-insensitive regular expressions.
#pragma once

#include <boost/regex.hpp>

#include <string>
#include <string_view>

namespace vexal {

/// A node-path pattern that matches the path itself and every path below it. A "*" before a further
/// level matches at least one character of that level, as does a trailing "*"; every other character
/// keeps its regular-expression meaning.
class PathPattern {
 public:
  explicit PathPattern(std::string_view pattern);

  /// The whole path matches, ignoring case.
  bool matches(std::string_view path) const;

 private:
  boost::regex expression_;
};

/// A case-insensitive expression in which each "*" stands for one or more characters other than "/";
/// with `prefix` it also matches every path that continues the pattern. Use with `matchesRegex`.
boost::regex wildcardRegex(std::string_view pattern, bool prefix);

/// The whole text matches the expression (a full match, not a search).
bool matchesRegex(std::string_view text, const boost::regex& expression);

namespace detail {

/// Expression text of a `PathPattern`, for example "^(/dev1/demods/[^/]+)(/.*)?" for "/dev1/demods/*".
std::string pathPatternExpression(std::string_view pattern);

/// Expression text of `wildcardRegex`, for example "/dev1/.*" for "/dev1/*" with the prefix flag.
std::string wildcardExpression(std::string_view pattern, bool prefix);

}  // namespace detail
}  // namespace vexal
