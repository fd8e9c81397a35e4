// Test helpers of the back-end tests: entry lists written compactly.
#pragma once

#include "awg/backend/AsmTexts.h"
#include "awg/backend/Assembler.h"

#include <string>
#include <vector>

namespace vexal::awg::testing {

/// The table of the texts of every entry the helpers below make.
inline AsmTexts& entryTexts() {
  static AsmTexts texts;
  return texts;
}

/// An entry with the instruction fields given; ids count up per process.
inline Assembler entry(int32_t op, int a = -1, int b = -1, int c = -1, std::vector<int32_t> imm = {},
                       std::string label = {}, int line = 0) {
  static int32_t nextId = 1000;
  Assembler e;
  e.id = nextId++;
  e.instruction.opcode = op;
  e.instruction.regA = a;
  e.instruction.regB = b;
  e.instruction.regC = c;
  e.instruction.immediates = std::move(imm);
  e.instruction.label = entryTexts().intern(label);
  e.line = line;
  return e;
}

inline Assembler labelEntry(const std::string& name) { return entry(opcode::label, -1, -1, -1, {}, name); }

/// The listing text of every entry that is not removed.
inline std::vector<std::string> liveTexts(const AsmList& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    if (e.instruction.opcode != opcode::none) out.push_back(e.instruction.toString(entryTexts()));
  return out;
}

}  // namespace vexal::awg::testing
