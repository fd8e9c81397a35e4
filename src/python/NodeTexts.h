// The text values of a node that are no UTF-8: a get names the first one, a poll says so in the log.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexal {
class qvNode;
}

namespace vexal::python {

/// What a node's value conversion will write escaped: a text value (of a byte-array node, or an "asciiz"
/// vector) that is no UTF-8; its text and the offset of its first stray byte.
struct StrayText {
  std::string text;
  std::size_t offset;
};

/// The first text value of the node's chunks that is no UTF-8; none when every text is UTF-8.
std::optional<StrayText> firstStrayText(const qvNode& node);

/// A get: raises RuntimeError "The data server's value of '<path>' is no UTF-8 text (byte 0x<hh> at
/// offset <n>)." for the node's first text value that is no UTF-8, as `getString` does.
void requireUtf8Values(const qvNode& node);

/// A poll: its other values must not be lost to one, so the texts that are no UTF-8 come escaped; the
/// log says which node's value was escaped, with the first stray byte (severity warning).
void noteEscapedValues(const qvNode& node);

/// The nodes a get answered: a get of one node raises for its text that is no UTF-8
/// (`requireUtf8Values`); a get of several keeps every value, escaping such texts as a poll does.
void checkTexts(const std::vector<std::unique_ptr<qvNode>>& nodes);

}  // namespace vexal::python
