#include "awg/backend/AsmInstruction.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_map>

namespace vexal::awg {
namespace {

/// One mnemonic of the instruction set: its opcode value, machine-word format,
/// operand class and execution cycles.
struct Mnemonic {
  std::string_view name;
  uint32_t value;
  int format;        ///< operand format of the machine word
  int operandClass;  ///< which register fields the instruction reads and writes
  int cycles;
};

// Sorted by name, so that the first match of a shared value is the one
// listings use; transcribed from the instruction set's table.
constexpr Mnemonic mnemonicTable[] = {
#include "awggen/MnemonicTable.inc"
};

/// Opcode value to the first table row of that value, built once.
const std::unordered_map<int32_t, const Mnemonic*>& rowsByValue() {
  static const std::unordered_map<int32_t, const Mnemonic*> rows = [] {
    std::unordered_map<int32_t, const Mnemonic*> map;
    for (const Mnemonic& m : mnemonicTable) map.emplace(static_cast<int32_t>(m.value), &m);
    return map;
  }();
  return rows;
}

const Mnemonic* findMnemonic(int32_t opcode) {
  const auto& rows = rowsByValue();
  auto it = rows.find(opcode);
  return it == rows.end() ? nullptr : it->second;
}

}  // namespace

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
  const Mnemonic* m = findMnemonic(opcode);
  return m ? std::string(m->name) : std::string();
}

int32_t opcodeOf(const std::string& mnemonic) {
  auto it = std::find_if(std::begin(mnemonicTable), std::end(mnemonicTable),
                         [&mnemonic](const Mnemonic& m) { return m.name == mnemonic; });
  return it == std::end(mnemonicTable) ? -1 : static_cast<int32_t>(it->value);
}

int opcodeCycles(int32_t opcode) {
  const Mnemonic* m = findMnemonic(opcode);
  return m ? m->cycles : 0;
}

int opcodeFormat(int32_t opcode) {
  const Mnemonic* m = findMnemonic(opcode);
  return m ? m->format : 0;
}

int opcodeClass(int32_t opcode) {
  const Mnemonic* m = findMnemonic(opcode);
  return m ? m->operandClass : 0;
}

std::string AsmInstruction::toString(const AsmTexts& texts) const {
  if (opcode == opcode::label) return texts.text(label) + ":";
  std::string text = "\t" + mnemonicOf(opcode);
  for (int32_t reg : {regB, regC, regA})
    if (reg >= 0) text += " R" + std::to_string(reg) + ",";
  for (int32_t imm : immediates) text += " " + std::to_string(imm) + ",";
  if (!label.empty()) text += " " + texts.text(label);
  if (!text.empty() && text.back() == ',') text.pop_back();
  if (!comment.empty()) {
    if (text.size() < 25) text.resize(25, ' ');
    text += "// " + texts.text(comment);
  }
  return text;
}

}  // namespace vexal::awg
