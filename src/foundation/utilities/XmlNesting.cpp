/*
 * Measures element nesting in one forward pass with a depth counter and a line counter, without
 * building a tree or recursing. Markup that opens no element is stepped over as a whole, so a '<'
 * or '>' inside it cannot shift the depth, while its line breaks still count. The check turns the
 * line found into an exception, with 0 free to mean "none" because lines count from 1.
 */
#include "foundation/utilities/XmlNesting.h"

#include <algorithm>

#include <boost/property_tree/xml_parser.hpp>

namespace vexal {

std::size_t lineBeyondDepth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t line = 1;
  const auto skipPast = [&](std::size_t from, std::string_view end) {
    const std::size_t found = text.find(end, from);
    // A missing terminator moves the scan to the end of the text, which ends the loop.
    const std::size_t stop = found == std::string_view::npos ? text.size() : found + end.size();
    line += static_cast<std::size_t>(std::count(text.begin() + from, text.begin() + stop, '\n'));
    return stop;
  };
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '<') {
      line += text[i] == '\n' ? 1 : 0;
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("<!--")) {
      i = skipPast(i, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = skipPast(i, "]]>");
    } else if (rest.starts_with("<?")) {
      i = skipPast(i, "?>");
    } else if (rest.starts_with("<!")) {
      // A document type declaration; an internal subset in brackets may hold '>' of its own.
      int brackets = 0;
      for (++i; i < text.size() && (text[i] != '>' || brackets > 0); ++i) {
        brackets += text[i] == '[' ? 1 : text[i] == ']' ? -1 : 0;
        line += text[i] == '\n' ? 1 : 0;
      }
      ++i;
    } else if (rest.starts_with("</")) {
      // A stray end tag at depth 0 must not wrap the unsigned counter, which would then exceed the
      // limit.
      depth -= depth > 0 ? 1 : 0;
      i = skipPast(i, ">");
    } else {
      // A tag may span several lines; the one reported is where it begins.
      const std::size_t start = line;
      char quote = 0;
      for (++i; i < text.size() && (quote != 0 || text[i] != '>'); ++i) {
        if (quote == 0 && (text[i] == '"' || text[i] == '\''))
          quote = text[i];
        else if (quote == text[i])
          quote = 0;
        line += text[i] == '\n' ? 1 : 0;
      }
      // A self-closing element adds no level.
      const bool closed = i < text.size() && text[i - 1] == '/';
      ++i;
      if (!closed && ++depth > limit) return start;
    }
  }
  return 0;
}

void checkXmlDepth(std::string_view text, std::size_t limit, const std::string& fileName) {
  if (const std::size_t line = lineBeyondDepth(text, limit); line != 0) {
    throw boost::property_tree::xml_parser_error("elements nested deeper than " + std::to_string(limit) + " levels",
                                                 fileName, line);
  }
}

}  // namespace vexal
