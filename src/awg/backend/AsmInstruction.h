// One sequencer instruction as the emitters fill it, and the opcode names of the listing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexal::awg {

/// Pseudo opcodes that never reach the machine: they carry a label, a message
/// marker or only a program node.
namespace opcode {
constexpr int32_t none = -1;
constexpr int32_t end = 0;
constexpr int32_t nop = 1;
constexpr int32_t label = 2;
constexpr int32_t messageMarker = 3;
} // namespace opcode

/// One instruction: opcode, the three register fields (-1 when unused), its
/// immediates, the label it defines or jumps to and a listing comment.
struct AsmInstruction {
  int32_t opcode = opcode::none;
  int32_t regA = -1;
  int32_t regB = -1;
  int32_t regC = -1;
  std::vector<int32_t> immediates;
  std::string label;
  std::string comment;

  /// The assembler text of the instruction as listings show it.
  std::string toString() const;
};

/// A machine instruction with its register fields (-1 when unused).
AsmInstruction makeInstruction(uint32_t op, int regA = -1, int regB = -1, int regC = -1);
/// The same with one immediate.
AsmInstruction makeInstruction(uint32_t op, int regA, int regB, int regC, int immediate);

/// The first mnemonic (in byte order) whose value is the opcode; empty when none.
std::string mnemonicOf(int32_t opcode);
/// The opcode of a mnemonic; -1 for an unknown name.
int32_t opcodeOf(const std::string &mnemonic);
/// Execution cycles of an instruction by the mnemonic table (3 for the
/// conditional branches, 0 for "end"); 0 for an unknown value.
int opcodeCycles(int32_t opcode);

} // namespace vexal::awg
