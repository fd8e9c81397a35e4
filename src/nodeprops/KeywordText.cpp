#include "nodeprops/KeywordText.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <boost/regex.hpp>

namespace vexal {

KeywordText parseKeywordText(const std::string& annotated) {
  // Boost's matcher does not recurse per character, so long descriptions cannot exhaust the stack;
  // "." must not match a line break, as in ECMAScript.
  static const boost::regex prefixed(R"__(^((("[^"]+", )*"[^"]+"): )(.*))__", boost::regex::ECMAScript);
  boost::smatch match;
  if (!boost::regex_match(annotated, match, prefixed, boost::match_not_dot_newline)) {
    return {annotated, {}};
  }
  KeywordText result{match[match.size() - 1].str(), {}};
  const std::string list = match[2].str();
  boost::split(result.keywords, list, boost::is_any_of(","), boost::token_compress_on);
  for (std::string& keyword : result.keywords) {
    boost::trim_if(keyword, boost::is_any_of(" \""));
  }
  return result;
}

}  // namespace vexal
