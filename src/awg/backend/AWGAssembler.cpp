#include "awg/backend/AWGAssembler.h"

#include "awg/messages/ErrorMessages.h"
#include "awg/support/AwgCompilerError.h"

#include <iomanip>
#include <iostream>
#include <unordered_map>

namespace vexal::awg {

/// One parsed operand of an instruction; a label operand names its label.
struct AsmOperand {
  enum Kind { reg = 1, label = 2, number = 3 };
  Kind kind;
  int32_t value = 0;
  const std::string* name = nullptr;
};

/// One instruction to encode: its operands in operand order and its input position.
struct AsmExpression {
  int32_t opcode = 0;
  std::vector<AsmOperand> operands;
  uint64_t line = 0;
};

/// The assembler's state of one assembly.
class AWGAssemblerImpl {
 public:
  explicit AWGAssemblerImpl(const DeviceConstants* constants) : constants_(constants) {}

  void assemble(const std::vector<AsmInstruction>& instructions);
  void print(std::ostream& out, uint32_t offset) const;
  std::string errorText() const;

  std::vector<uint32_t> program;

 private:
  struct Error {
    uint64_t line;
    std::string message;
  };
  struct Label {
    int32_t address;
    std::string name;
  };

  void error(const std::string& message) {
    errors_.push_back({currentLine_, message});
    errorFlag_ = true;
  }
  void defineLabel(const std::string& name, int32_t address);
  int32_t lookUpLabel(const std::string& name) const;
  uint32_t encode(const AsmExpression& e);
  uint32_t registerOperand(const AsmOperand& operand);
  uint32_t valueOperand(const AsmOperand& operand, int bits);

  const DeviceConstants* constants_;
  uint64_t currentLine_ = 0;
  std::vector<std::string> listing_;
  std::vector<Error> errors_;
  std::vector<Label> labels_;
  std::unordered_map<std::string, int32_t> firstLabel_;
  bool errorFlag_ = false;
};

void AWGAssemblerImpl::defineLabel(const std::string& name, int32_t address) {
  if (!firstLabel_.emplace(name, address).second) error("label " + name + " defined more than once\n");
  labels_.push_back({address, name});
}

int32_t AWGAssemblerImpl::lookUpLabel(const std::string& name) const {
  auto it = firstLabel_.find(name);
  return it == firstLabel_.end() ? -1 : it->second;
}

uint32_t AWGAssemblerImpl::registerOperand(const AsmOperand& operand) {
  if (operand.kind != AsmOperand::reg) {
    error(ErrorMessages::get(8));
    return 0;
  }
  if (operand.value < 0 || static_cast<uint64_t>(operand.value) >= constants_->registerCount) {
    error(ErrorMessages::get(3));
    return 0;
  }
  return static_cast<uint32_t>(operand.value);
}

uint32_t AWGAssemblerImpl::valueOperand(const AsmOperand& operand, int bits) {
  const uint32_t mask = (1u << bits) - 1;
  switch (operand.kind) {
  case AsmOperand::number:
    if (static_cast<int64_t>(operand.value) <= static_cast<int64_t>(mask))
      return static_cast<uint32_t>(operand.value) & mask;
    error(ErrorMessages::format(5, operand.value, bits));
    return 0;
  case AsmOperand::label: {
    int32_t address = lookUpLabel(*operand.name);
    if (address < 0) {
      error(ErrorMessages::format(115, *operand.name));
      return 0;
    }
    return static_cast<uint32_t>(address) & mask;
  }
  case AsmOperand::reg: break;
  }
  error(ErrorMessages::get(9));
  return 0;
}

uint32_t AWGAssemblerImpl::encode(const AsmExpression& e) {
  if (e.opcode == opcode::none) return 0;
  const uint32_t opcodeWord = static_cast<uint32_t>(e.opcode);
  const size_t c = e.operands.size();
  const std::string m = mnemonicOf(e.opcode);
  auto& ops = e.operands;
  switch (opcodeFormat(e.opcode)) {
  case 1:
    if (c < 2) {
      error(ErrorMessages::format(7, m, 1, 2));
      return opcodeWord;
    }
    return opcodeWord | registerOperand(ops[0]) << 24 | valueOperand(ops[1], 20);
  case 3: {
    if (e.opcode == opcode::nop) return 0x40000000;
    if (c < 2) {
      error(ErrorMessages::format(4, m, 3, 2, c));
      return opcodeWord;
    }
    if ((opcodeWord >> 28) == 6 && e.opcode != op::ssl && e.opcode != op::ssr && c != 2) error(ErrorMessages::get(6));
    uint32_t word = opcodeWord | registerOperand(ops[0]) << 24;
    word |= registerOperand(ops[1]) << 20;
    if (c == 3) word |= valueOperand(ops[2], 20);
    return word;
  }
  case 4: {
    const int32_t o = e.opcode;
    if (c == 0) {
      if (o == op::wprf || o == op::wwvf || o == op::trap || o == op::irpt || o == op::sync) return opcodeWord;
      error(ErrorMessages::format(4, m, 4, 1, 0));
      return opcodeWord;
    }
    if (c == 1) {
      if (o == op::wtrigi) return opcodeWord | valueOperand(ops[0], 5);
      if (o == op::cwvf) return opcodeWord | valueOperand(ops[0], 24);
      if (o == op::jmp) return opcodeWord | valueOperand(ops[0], 20);
      if (o == op::st || o == op::cwvfr) return opcodeWord | registerOperand(ops[0]) << 20;
      error(ErrorMessages::format(7, m, 4, 2));
      return opcodeWord;
    }
    if (c == 2) {
      uint32_t word = opcodeWord | registerOperand(ops[0]) << 20;
      if (o == op::st && ops[1].kind == AsmOperand::number && ops[1].value >= 0 &&
          static_cast<uint64_t>(ops[1].value) >= constants_->userRegisterCount) {
        error(ErrorMessages::format(10, constants_->userRegisterCount));
        return word;
      }
      return word | valueOperand(ops[1], 20);
    }
    error(ErrorMessages::format(7, m, 4, 2));
    return opcodeWord;
  }
  default:
    if (c != 0) error(ErrorMessages::format(7, m, 0, 0));
    return opcodeWord;
  }
}

void AWGAssemblerImpl::assemble(const std::vector<AsmInstruction>& instructions) {
  labels_.clear();
  firstLabel_.clear();
  errorFlag_ = false;
  currentLine_ = 0;
  // First pass: labels get the address of the next instruction.
  std::vector<std::pair<const AsmInstruction*, uint64_t>> pending;
  pending.reserve(instructions.size());
  int32_t k = 0;
  for (const AsmInstruction& i : instructions) {
    ++currentLine_;
    if (i.opcode == opcode::label) {
      defineLabel(i.label, k);
      continue;
    }
    listing_.push_back(i.toString());
    pending.emplace_back(&i, currentLine_);
    ++k;
  }
  program.clear();
  program.reserve(pending.size() + 1);
  AsmExpression e;
  for (const auto& [i, line] : pending) {
    currentLine_ = line;
    e.opcode = i->opcode;
    e.operands.clear();
    for (int32_t reg : {i->regB, i->regC, i->regA})
      if (reg >= 0) e.operands.push_back({AsmOperand::reg, reg, nullptr});
    for (int32_t imm : i->immediates) e.operands.push_back({AsmOperand::number, imm, nullptr});
    if (!i->label.empty()) e.operands.push_back({AsmOperand::label, 0, &i->label});
    e.line = line;
    program.push_back(encode(e));
  }
  if (errorFlag_) {
    std::cout << errorText() << "\n";
    throw AwgCompilerError("Syntax error while assembling machine code");
  }
  if (!program.empty() && program.back() != 0) program.push_back(0);
}

std::string AWGAssemblerImpl::errorText() const {
  std::string text;
  for (const Error& e : errors_) text += "Assembler Error (line: " + std::to_string(e.line) + "): " + e.message + "\n";
  return text;
}

void AWGAssemblerImpl::print(std::ostream& out, uint32_t offset) const {
  std::unordered_map<int32_t, const std::string*> labelAt;
  for (const Label& l : labels_) labelAt.emplace(l.address, &l.name);
  out << std::hex << std::setfill('0');
  for (size_t i = 0; i < program.size(); ++i) {
    if (auto it = labelAt.find(static_cast<int32_t>(i)); it != labelAt.end()) out << *it->second << "\n";
    const std::string* text = nullptr;
    static const std::string endText = "\tend";
    if (i < listing_.size())
      text = &listing_[i];
    else if (program[i] == 0)
      text = &endText;
    if (text) out << std::setw(8) << (i + offset) << ": " << std::setw(8) << program[i] << " " << *text << "\n";
  }
}

AWGAssembler::AWGAssembler(const DeviceConstants* constants) : impl_(std::make_unique<AWGAssemblerImpl>(constants)) {}
AWGAssembler::~AWGAssembler() = default;
void AWGAssembler::assemble(const std::vector<AsmInstruction>& instructions) { impl_->assemble(instructions); }
const std::vector<uint32_t>& AWGAssembler::getProgram() const { return impl_->program; }
std::string AWGAssembler::getErrors() const { return impl_->errorText(); }
void AWGAssembler::printProgram(uint32_t offset) const { impl_->print(std::cout, offset); }
void AWGAssembler::printProgram(std::ostream& out, uint32_t offset) const { impl_->print(out, offset); }

}  // namespace vexal::awg
