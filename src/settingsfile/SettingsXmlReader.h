// Reading the XML text of a settings document straight into its property tree, with a bound on the
// memory the tree takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "settingsfile/SettingsDocument.h"

namespace vexal {

/// The most memory the property tree of a settings text of `textBytes` bytes may take: four times the
/// text and 48 MiB. Every element, attribute and comment of the tree takes some 300 bytes whatever its
/// size, so a text of tiny elements would take far more than the text; with the text itself beside
/// it, a read takes at most about five times the file and 64 MB.
std::size_t settingsTreeBound(std::size_t textBytes);

/// Parses a settings text into its document, as the property tree's XML reader does without flags
/// (the same elements, attributes, texts, comments and errors, with the same lines), then with texts
/// trimmed and their inner runs of white space condensed to one space, except the texts of text
/// settings (a `stringtype` attribute) and text vectors (a `vectortype` naming type 6) and attribute
/// values. The tree is built as the text is read, without a tree of the XML text in between. `text` is
/// the parser's work space: character references are decoded in it.
///
/// Throws the XML reader's error (`xml_parser_error`, naming `fileName`) for a text that is no XML, one
/// nested deeper than 256 elements, one whose tree would take more than `treeBound` bytes ("too many
/// elements for a settings file of <n> bytes"), and, at its line, a reference to an entity other than
/// the five predefined ones, whose value a document type may declare but which is not read (that
/// reader would pass the reference on as text, and the setting would go unread without a word), and a
/// character reference past the last character ("invalid numeric character entity"), however many digits
/// it has (that reader's count comes round at 64 bits to a character the file does not name), and an
/// attribute given twice on one element ("the attribute 'x' is given twice": that reader takes the first
/// and drops the other without a word). A text that ends inside an element is refused at the line of
/// that element's start tag ("unexpected end of data: the element 'x' is not closed"), not at its end.
///
/// With `elementLines`, the line of each element's start tag is appended to it, in document order (the
/// order of a walk that visits an element before its children and skips attributes and comments); the
/// lines count against `treeBound` as well.
SettingsTree parseSettingsText(std::string& text, const std::string& fileName, std::size_t treeBound,
                               std::vector<uint32_t>* elementLines = nullptr);

}  // namespace vexal
