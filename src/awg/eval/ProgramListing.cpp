/*
 * Writes program entries as a debug listing, one line each, to a given stream; the second overload
 * passes std::cout to the first.
 */
#include "awg/eval/ProgramListing.h"

#include "awg/backend/ProgramNode.h"

#include <iomanip>
#include <iostream>

namespace vexal::awg {

void printProgramListing(std::ostream& out, const AsmList& entries, const AsmTexts& texts, bool showNodes,
                         const std::vector<TextId>& comments) {
  for (size_t k = 0; k < entries.size(); ++k) {
    const Assembler& entry = entries[k];
    // A field width lasts for one output only, so it is set again for the id. Base and fill
    // persist in the stream: a caller's hex or zero fill is overridden here and stays so.
    out << std::dec << std::setfill(' ') << std::setw(3) << entry.line << " (" << std::setw(3) << entry.id << "): ";
    if (entry.instruction.opcode != opcode::none)
      out << entry.instruction.toString(texts, k < comments.size() ? comments[k] : TextId{}) << "\n";
    else if (!showNodes)
      out << "\n";
    else if (entry.node)
      out << "// placeholder: " << entry.node->toString() << "\n";
    else
      out << "// <empty command>\n";
  }
}

void printProgramListing(const AsmList& entries, const AsmTexts& texts, bool showNodes,
                         const std::vector<TextId>& comments) {
  printProgramListing(std::cout, entries, texts, showNodes, comments);
}

}  // namespace vexal::awg
