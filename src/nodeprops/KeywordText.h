// Splitting an option text annotated with its keywords back into keywords and description.
#pragma once

#include <string>
#include <vector>

namespace vexal {

/// An option description without its keyword prefix, and the keywords in the order written.
struct KeywordText {
  std::string text;
  std::vector<std::string> keywords;
};

/// Reads the form made by formatKeywordText; a text without that prefix has no keywords.
KeywordText parseKeywordText(const std::string& annotated);

}  // namespace vexal
