// A bound on the nesting of XML texts from outside, checked before the recursive reader sees them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vexal {

/// The line of the first element nested deeper than `limit` in an XML text, or 0 when there is none.
/// A light scan (comments, CDATA, declarations and quoted attribute values skipped), so that a file
/// from outside cannot drive the recursive reader and tree off the stack; other faults are the reader's.
std::size_t lineBeyondDepth(std::string_view text, std::size_t limit);

/// Throws the XML reader's error (`boost::property_tree::xml_parser_error`) "elements nested deeper
/// than <limit> levels", naming `fileName` and the line, when the text nests deeper than `limit`.
void checkXmlDepth(std::string_view text, std::size_t limit, const std::string& fileName);

}  // namespace vexal
