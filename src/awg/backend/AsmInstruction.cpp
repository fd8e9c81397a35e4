#include "awg/backend/AsmInstruction.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace vexal::awg {
namespace {

struct Mnemonic {
  std::string_view name;
  uint32_t value;
};

// Sorted by name, so that the first match of a shared value is the one listings use.
constexpr Mnemonic mnemonicTable[] = {
    {"addi", 0x40000000}, {"addiu", 0x50000000}, {"addr", 0x60000000}, {"andi", 0x70000000},
    {"andiu", 0x80000000}, {"andr", 0x60000002}, {"brgz", 0xF5000000}, {"brnz", 0xF4000000},
    {"brz", 0xF3000000}, {"cwvf", 0xF2000000}, {"cwvfr", 0xF9000000}, {"end", 0x00000000},
    {"irpt", 0xF8000000}, {"jmp", 0xFE000000}, {"ld", 0xD0000000}, {"nop", 0x00000001},
    {"ori", 0x90000000}, {"oriu", 0xA0000000}, {"orr", 0x60000003}, {"prf", 0x10000000},
    {"ssl", 0x60000005}, {"ssr", 0x60000006}, {"st", 0xF6000000}, {"subr", 0x60000001},
    {"sync", 0xFF000000}, {"trap", 0xF7000000}, {"wprf", 0xF0000000}, {"wtrig", 0xE0000000},
    {"wtrigi", 0xFD000000}, {"wvf", 0x20000000}, {"wvfe", 0xFA000000}, {"wvfei", 0xFB000000},
    {"wvfet", 0xFC000000}, {"wvfi", 0x30000000}, {"wwvf", 0xF1000000}, {"wwvfq", 0xF0000000},
    {"xnori", 0xB0000000}, {"xnoriu", 0xC0000000}, {"xnorr", 0x60000004}, {"xorr", 0x60000007},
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
  if (!m || m->name == "end")
    return 0;
  if (m->name == "brz" || m->name == "brnz" || m->name == "brgz")
    return 3;
  return 1;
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
