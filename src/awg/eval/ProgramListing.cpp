#include "awg/eval/ProgramListing.h"

#include "awg/backend/ProgramNode.h"

#include <iomanip>
#include <iostream>

namespace vexal::awg {

void printProgramListing(std::ostream& out, const std::vector<Assembler>& entries, const AsmTexts& texts,
                         bool showNodes) {
  for (const auto& entry : entries) {
    out << std::dec << std::setfill(' ') << std::setw(3) << entry.line << " (" << std::setw(3) << entry.id << "): ";
    if (entry.instruction.opcode != opcode::none)
      out << entry.instruction.toString(texts) << "\n";
    else if (!showNodes)
      out << "\n";
    else if (entry.node)
      out << "// placeholder: " << entry.node->toString() << "\n";
    else
      out << "// <empty command>\n";
  }
}

void printProgramListing(const std::vector<Assembler>& entries, const AsmTexts& texts, bool showNodes) {
  printProgramListing(std::cout, entries, texts, showNodes);
}

}  // namespace vexal::awg
