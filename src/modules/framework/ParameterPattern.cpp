// Parameter keys and wildcard patterns over them.
#include "modules/framework/ParameterPattern.h"

#include <boost/regex.hpp>

#include "foundation/utilities/TextUtil.h"

namespace vexal::detail {

namespace {

constexpr const char* kOneLevel = "[^\\/]+";

}  // namespace

std::string parameterKeyOf(const std::string& path, const std::string& moduleName) {
  // Only the first occurrence of the name goes, together with its slash: "/sweep/start" becomes
  // "/start" directly, while "sweep/start" becomes "start" and gets its leading slash in the last
  // step.
  std::string key = path;
  if (const auto at = key.find(moduleName + "/"); at != std::string::npos) key.erase(at, moduleName.size() + 1);
  key = lowerCase(std::move(key));
  if (!key.starts_with('/')) key.insert(0, "/");
  return key;
}

ParameterPattern::ParameterPattern(const std::string& path, bool recursive) {
  std::string text;
  for (const char c : path) {
    if (c == '*') {
      text += kOneLevel;
    } else {
      // Paths are not expressions: every other character stands for itself.
      if (std::string_view("\\^$.|?+()[]{}").find(c) != std::string_view::npos) text += '\\';
      text += c;
    }
  }
  if (recursive) {
    if (text.ends_with(kOneLevel)) text.erase(text.size() - std::string_view(kOneLevel).size());
    text += ".*";
  }
  expression_ = std::make_unique<boost::regex>(text, boost::regex::perl | boost::regex::icase);
}

// Defined here because the header only forward-declares boost::regex, and the unique_ptr needs the
// complete type to delete it.
ParameterPattern::~ParameterPattern() = default;

// regex_match must consume the whole key, so a pattern for "/a" does not match "/a/b" unless it is
// recursive.
bool ParameterPattern::matches(const std::string& key) const { return boost::regex_match(key, *expression_); }

}  // namespace vexal::detail
