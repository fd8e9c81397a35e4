// One program entry: an instruction or a pseudo entry carrying a program node.
#pragma once

#include "awg/backend/AsmInstruction.h"
#include "awg/support/HeldList.h"

#include <memory>
#include <vector>

namespace vexal::awg {

class ProgramNode;

/// One entry of a program under construction: the instruction, its source line,
/// the program node of a pseudo entry, the optimiser's keep flag and the
/// flow-graph element it belongs to.
struct Assembler {
  // The keep flag fills the bytes after the instruction's last field, so that
  // an entry takes less than a cache line: a long program's lists are copied
  // and walked many times.
  [[no_unique_address]] AsmInstruction instruction;
  bool keep = false;
  int32_t id = 0;
  int32_t line = 0;
  int32_t tag = -1;
  /// Owned by the compilation's node arena.
  ProgramNode* node = nullptr;
};
static_assert(sizeof(Assembler) == 56, "a program entry takes less than a cache line");

/// A list of program entries, held against the budget of the compilation
/// that makes it for as long as it holds its buffer; a long program's list
/// lies in huge pages.
using AsmList = std::vector<Assembler, HeldListAllocator<Assembler, Holding::programEntries>>;

/// Asks for the entry a walk over `list` reaches a few steps after `k` (for
/// writing when the walk changes entries). The hardware's own read-ahead stops
/// at every 4 KiB page, and a long program's list is tens of megabytes that
/// each walk reads from memory.
template <bool forWriting = false>
inline void prefetchAhead(const AsmList& list, size_t k) {
  constexpr size_t distance = 16;
  if (k + distance < list.size()) __builtin_prefetch(&list[k + distance], forWriting ? 1 : 0);
}

/// Sets the flow-graph element of every entry.
void tagAssemblerEntries(AsmList& entries, int tag);

}  // namespace vexal::awg
