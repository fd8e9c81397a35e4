#include "awg/backend/AsmInstruction.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_map>

namespace vexal::awg {
namespace {

struct Mnemonic {
  std::string_view name;
  uint32_t value;
  int format; ///< operand format of the machine word
  int useClass; ///< which register fields the instruction reads and writes
};

// Sorted by name, so that the first match of a shared value is the one listings use.
constexpr Mnemonic mnemonicTable[] = {
    {"addi", 0x40000000, 3, 3},   {"addiu", 0x50000000, 3, 3}, {"addr", 0x60000000, 3, 7},
    {"andi", 0x70000000, 3, 3},   {"andiu", 0x80000000, 3, 3}, {"andr", 0x60000002, 3, 7},
    {"brgz", 0xF5000000, 4, 1},   {"brnz", 0xF4000000, 4, 1},  {"brz", 0xF3000000, 4, 1},
    {"cwvf", 0xF2000000, 4, 0},   {"cwvfr", 0xF9000000, 4, 1}, {"end", 0x00000000, 0, 0},
    {"irpt", 0xF8000000, 4, 0},   {"jmp", 0xFE000000, 4, 0},   {"ld", 0xD0000000, 1, 2},
    {"nop", 0x00000001, 3, 0},    {"ori", 0x90000000, 3, 3},   {"oriu", 0xA0000000, 3, 3},
    {"orr", 0x60000003, 3, 7},    {"prf", 0x10000000, 3, 1},   {"ssl", 0x60000005, 3, 7},
    {"ssr", 0x60000006, 3, 7},    {"st", 0xF6000000, 4, 1},    {"subr", 0x60000001, 3, 7},
    {"sync", 0xFF000000, 4, 0},   {"trap", 0xF7000000, 4, 0},  {"wprf", 0xF0000000, 4, 0},
    {"wtrig", 0xE0000000, 3, 1},  {"wtrigi", 0xFD000000, 4, 0}, {"wvf", 0x20000000, 3, 1},
    {"wvfe", 0xFA000000, 4, 1},   {"wvfei", 0xFB000000, 4, 1}, {"wvfet", 0xFC000000, 4, 1},
    {"wvfi", 0x30000000, 3, 1},   {"wwvf", 0xF1000000, 4, 0},  {"wwvfq", 0xF0000000, 4, 0},
    {"xnori", 0xB0000000, 3, 3},  {"xnoriu", 0xC0000000, 3, 3}, {"xnorr", 0x60000004, 3, 7},
    {"xorr", 0x60000007, 3, 7},
};

/// Opcode value to the first table row of that value, built once.
const std::unordered_map<int32_t, const Mnemonic *> &rowsByValue() {
  static const std::unordered_map<int32_t, const Mnemonic *> rows = [] {
    std::unordered_map<int32_t, const Mnemonic *> map;
    for (const Mnemonic &m : mnemonicTable)
      map.emplace(static_cast<int32_t>(m.value), &m);
    return map;
  }();
  return rows;
}

const Mnemonic *findMnemonic(int32_t opcode) {
  const auto &rows = rowsByValue();
  auto it = rows.find(opcode);
  return it == rows.end() ? nullptr : it->second;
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
  if (!m || m->name == "end")
    return 0;
  if (m->name == "brz" || m->name == "brnz" || m->name == "brgz")
    return 3;
  return 1;
}

int opcodeFormat(int32_t opcode) {
  const Mnemonic *m = findMnemonic(opcode);
  return m ? m->format : 0;
}

int opcodeClass(int32_t opcode) {
  const Mnemonic *m = findMnemonic(opcode);
  return m ? m->useClass : 0;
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
