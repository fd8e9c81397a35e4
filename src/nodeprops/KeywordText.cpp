#include "nodeprops/KeywordText.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <regex>

namespace vexal {

KeywordText parseKeywordText(const std::string& annotated) {
  static const std::regex prefixed(R"__(^((("[^"]+", )*"[^"]+"): )(.*))__", std::regex::ECMAScript);
  std::smatch match;
  if (!std::regex_match(annotated, match, prefixed)) {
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
