#include "awg/backend/AsmInstruction.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <stdexcept>
#include <string_view>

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

/// Every opcode value has its mnemonic in the top byte and, for the register
/// operations and the pseudo instructions, the low four bits: the row of a
/// value is found by those twelve bits in one small array, built once.
constexpr size_t rowIndexOf(uint32_t value) { return (value >> 24) << 4 | (value & 0xFu); }
constexpr bool hasRowIndex(uint32_t value) { return (value & 0x00FFFFF0u) == 0; }

/// Row number plus one of the first table row of each opcode value; 0 for none.
const std::array<uint8_t, 4096>& rowsByValue() {
  static_assert(std::size(mnemonicTable) < 255);
  static const std::array<uint8_t, 4096> rows = [] {
    std::array<uint8_t, 4096> index{};
    for (size_t k = 0; k < std::size(mnemonicTable); ++k) {
      const uint32_t value = mnemonicTable[k].value;
      if (!hasRowIndex(value)) throw std::logic_error("opcode value outside the mnemonic index");
      uint8_t& row = index[rowIndexOf(value)];
      if (row == 0) row = static_cast<uint8_t>(k + 1);
    }
    return index;
  }();
  return rows;
}

const Mnemonic* findMnemonic(int32_t opcode) {
  const auto value = static_cast<uint32_t>(opcode);
  if (!hasRowIndex(value)) return nullptr;
  const uint8_t row = rowsByValue()[rowIndexOf(value)];
  return row == 0 ? nullptr : &mnemonicTable[row - 1];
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

OperandClass opcodeClass(int32_t opcode) {
  const Mnemonic* m = findMnemonic(opcode);
  return m ? static_cast<OperandClass>(m->operandClass) : OperandClass::none;
}

std::string AsmInstruction::toString(const AsmTexts& texts, TextId comment) const {
  if (opcode == opcode::label) return texts.text(label) + ":";
  // Every compilation lists its program: the text is written in place.
  std::string text;
  text.reserve(32);
  text += '\t';
  if (const Mnemonic* m = findMnemonic(opcode)) text += m->name;
  auto appendNumber = [&text](int32_t value) {
    std::array<char, 12> digits;
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    text.append(digits.data(), end);
  };
  for (int32_t reg : {regB, regC, regA})
    if (reg >= 0) {
      text += " R";
      appendNumber(reg);
      text += ',';
    }
  for (int32_t imm : immediates) {
    text += ' ';
    appendNumber(imm);
    text += ',';
  }
  if (!label.empty()) {
    text += ' ';
    text += texts.text(label);
  }
  if (text.back() == ',') text.pop_back();
  if (!comment.empty()) {
    if (text.size() < 25) text.resize(25, ' ');
    text += "// ";
    text += texts.text(comment);
  }
  return text;
}

}  // namespace vexal::awg
