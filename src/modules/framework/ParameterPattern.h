// Keys of module parameters: a caller's path as a registry key, and wildcard paths as patterns over keys.
#pragma once

#include <memory>
#include <string>

#include <boost/regex_fwd.hpp>

namespace vexal::detail {

/// The registry key of a caller's path: the first "<module>/" removed wherever it stands, lower
/// case, with a leading "/" ("sweep/START" and "/start" both give "/start").
std::string parameterKeyOf(const std::string& path, const std::string& moduleName);

/// Matches whole keys, ignoring case: every "*" of the path stands for one or more characters other
/// than "/", every other character for itself. The recursive form also matches everything below:
/// a trailing "*" becomes ".*", otherwise ".*" is appended.
class ParameterPattern {
 public:
  ParameterPattern(const std::string& path, bool recursive);
  ~ParameterPattern();
  ParameterPattern(const ParameterPattern&) = delete;
  ParameterPattern& operator=(const ParameterPattern&) = delete;

  bool matches(const std::string& key) const;

 private:
  std::unique_ptr<boost::regex> expression_;
};

}  // namespace vexal::detail
