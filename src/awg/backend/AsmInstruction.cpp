#include "awg/backend/AsmInstruction.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace vexal::awg {
namespace {

/// One mnemonic of the instruction set: its opcode value, machine-word format,
/// operand class and execution cycles.
struct Mnemonic {
  std::string_view name;
  uint32_t value;
  int format;
  int operandClass;
  int cycles;
};

// Sorted by name, so that the first match of a shared value is the one
// listings use; transcribed from the instruction set's table.
constexpr Mnemonic mnemonicTable[] = {
#include "awggen/MnemonicTable.inc"
};

const Mnemonic *findMnemonic(int32_t opcode) {
  auto it = std::find_if(std::begin(mnemonicTable), std::end(mnemonicTable),
                         [opcode](const Mnemonic &m) { return m.value == static_cast<uint32_t>(opcode); });
  return it == std::end(mnemonicTable) ? nullptr : it;
}

} // namespace

AsmInstruction makeInstruction(uint32_t op, int regA, int regB, int regC) {
  AsmInstruction i;
  i.opcode = static_cast<int32_t>(op);
  i.regA = regA;
  i.regB = regB;
  i.regC = regC;
  return i;
}

AsmInstruction makeInstruction(uint32_t op, int regA, int regB, int regC, int immediate) {
  AsmInstruction i = makeInstruction(op, regA, regB, regC);
  i.immediates.push_back(immediate);
  return i;
}

std::string mnemonicOf(int32_t opcode) {
  const Mnemonic *m = findMnemonic(opcode);
  return m ? std::string(m->name) : std::string();
}

int32_t opcodeOf(const std::string &mnemonic) {
  auto it = std::find_if(std::begin(mnemonicTable), std::end(mnemonicTable),
                         [&mnemonic](const Mnemonic &m) { return m.name == mnemonic; });
  return it == std::end(mnemonicTable) ? -1 : static_cast<int32_t>(it->value);
}

int opcodeCycles(int32_t opcode) {
  const Mnemonic *m = findMnemonic(opcode);
  return m ? m->cycles : 0;
}

std::string AsmInstruction::toString() const {
  if (opcode == opcode::label)
    return label + ":";
  std::string text = "\t" + mnemonicOf(opcode);
  for (int32_t reg : {regB, regC, regA})
    if (reg >= 0)
      text += " R" + std::to_string(reg) + ",";
  for (int32_t imm : immediates)
    text += " " + std::to_string(imm) + ",";
  if (!label.empty())
    text += " " + label;
  if (!text.empty() && text.back() == ',')
    text.pop_back();
  if (!comment.empty()) {
    if (text.size() < 25)
      text.resize(25, ' ');
    text += "// " + comment;
  }
  return text;
}

} // namespace vexal::awg
