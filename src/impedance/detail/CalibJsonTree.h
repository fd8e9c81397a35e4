// An ordered tree of a JSON text in which every scalar is kept as its text (private to the reader).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexal::detail {

/// One member or element of a JSON text. Scalars keep their text (strings unquoted, numbers as
/// written, "true", "false", "null") and have no children; objects and arrays have an empty text and
/// one child per member or element, in document order, repeated keys included. Values are converted
/// from their text when they are read, whatever their JSON type.
struct CalibJsonNode {
  std::string key;  ///< empty for array elements and the root
  std::string text;
  std::vector<CalibJsonNode> children;
};

/// Parses a whole JSON text (Boost.JSON's parser, nesting at most 32 levels). On a syntax error
/// returns false with the parser's message in `error`.
bool parseCalibJsonTree(std::string_view json, CalibJsonNode& root, std::string& error);

}  // namespace vexal::detail
