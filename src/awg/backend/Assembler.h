// One program entry: an instruction or a pseudo entry carrying a program node.
#pragma once

#include "awg/backend/AsmInstruction.h"

#include <memory>
#include <vector>

namespace vexal::awg {

class ProgramNode;

/// One entry of a program under construction: the instruction, its source line,
/// the program node of a pseudo entry, the optimiser's keep flag and the
/// flow-graph element it belongs to.
struct Assembler {
  // The small fields side by side: an entry takes two cache lines.
  AsmInstruction instruction;
  int32_t id = 0;
  int32_t line = 0;
  int32_t tag = -1;
  bool keep = false;
  std::shared_ptr<ProgramNode> node;
};

/// Sets the flow-graph element of every entry.
void tagAssemblerEntries(std::vector<Assembler>& entries, int tag);

}  // namespace vexal::awg
