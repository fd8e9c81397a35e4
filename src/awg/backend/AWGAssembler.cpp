/*
 * Turns an instruction list into machine words in two passes and lists the result. The first pass
 * gives labels their addresses and sets the other instructions aside; the second collects the
 * operands of each and has encode pack them into one word. The operand helpers record an error
 * under currentLine_ and return 0, so work goes on and one run gathers the errors of the whole
 * input. Only then does assemble print them and throw. The moved-in program is kept, because print
 * pairs its instructions with the words again.
 */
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
  // The register number or the immediate; a label operand leaves it 0 and is resolved through its
  // name.
  int32_t value = 0;
  TextId name;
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

  void assemble(AsmProgram program);
  void print(std::ostream& out, uint32_t offset) const;
  std::string errorText() const;

  // After a failed assembly this still holds the words encoded, with 0 in the fields of bad
  // operands and no terminating word appended.
  std::vector<uint32_t> program;

 private:
  struct Error {
    uint64_t line;
    std::string message;
  };
  // Every definition in input order, repeated ones included; only the listing reads these.
  struct Label {
    int32_t address;
    TextId name;
  };
  // Addresses count up from 0, so -1 cannot be mistaken for one.
  static constexpr int32_t undefined = -1;

  // Records the error and returns, so callers must still produce a value. The position comes from
  // currentLine_, which has to be set before anything that can report.
  void error(const std::string& message) {
    errors_.push_back({currentLine_, message});
    errorFlag_ = true;
  }
  void defineLabel(TextId name, int32_t address);
  int32_t lookUpLabel(TextId name) const;
  const std::string& text(TextId id) const { return assembled_.texts->text(id); }
  uint32_t encode(const AsmExpression& e);
  uint32_t registerOperand(const AsmOperand& operand);
  uint32_t valueOperand(const AsmOperand& operand, int bits);

  const DeviceConstants* constants_;
  // Position in the instruction list from 1, with labels counted, so it runs ahead of the word
  // address.
  uint64_t currentLine_ = 0;
  /// The program assembled last, whose instructions the listing shows.
  AsmProgram assembled_;
  std::vector<Error> errors_;
  std::vector<Label> labels_;
  /// The address of the first definition of each label, by text number.
  std::vector<int32_t> firstLabel_;
  bool errorFlag_ = false;
};

// The first definition keeps the address and a later one is an error. The label's text number must
// lie within the table firstLabel_ was sized for, otherwise at() throws.
void AWGAssemblerImpl::defineLabel(TextId name, int32_t address) {
  int32_t& first = firstLabel_.at(name.value);
  if (first != undefined)
    error("label " + text(name) + " defined more than once\n");
  else
    first = address;
  labels_.push_back({address, name});
}

// Gives undefined both for a text number beyond the table and for a name that was never defined;
// valueOperand turns either into message 115.
int32_t AWGAssemblerImpl::lookUpLabel(TextId name) const {
  return name.value < firstLabel_.size() ? firstLabel_[name.value] : undefined;
}

// Valid registers run from 0 to registerCount - 1. A bad operand gives 0, which leaves its field
// empty in the word while encoding continues.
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

// Gives the operand as a field of `bits` bits, which must stay below 32 for the shift to be
// defined; encode asks for 5, 20 or 24.
uint32_t AWGAssemblerImpl::valueOperand(const AsmOperand& operand, int bits) {
  const uint32_t mask = (1u << bits) - 1;
  switch (operand.kind) {
  case AsmOperand::number:
    // Only the upper end is compared: 20 bits take 1048575 and reject 1048576. A negative number
    // keeps its low bits, so -1 becomes 0xFFFFF.
    if (static_cast<int64_t>(operand.value) <= static_cast<int64_t>(mask))
      return static_cast<uint32_t>(operand.value) & mask;
    error(ErrorMessages::format(5, operand.value, bits));
    return 0;
  case AsmOperand::label: {
    int32_t address = lookUpLabel(operand.name);
    if (address < 0) {
      error(ErrorMessages::format(115, text(operand.name)));
      return 0;
    }
    return static_cast<uint32_t>(address) & mask;
  }
  case AsmOperand::reg: break;
  }
  error(ErrorMessages::get(9));
  return 0;
}

// Returns one word even after an error. The word count therefore stays in step with the addresses
// the first pass gave to the labels.
uint32_t AWGAssemblerImpl::encode(const AsmExpression& e) {
  if (e.opcode == opcode::none) return 0;
  const uint32_t opcodeWord = static_cast<uint32_t>(e.opcode);
  const size_t c = e.operands.size();
  // The mnemonic only names the instruction in a message.
  auto m = [&e] { return mnemonicOf(e.opcode); };
  auto& ops = e.operands;
  switch (opcodeFormat(e.opcode)) {
  case 1:
    if (c < 2) {
      error(ErrorMessages::format(7, m(), 1, 2));
      return opcodeWord;
    }
    // The first operand goes to bit 24 and up, the value to the low 20 bits, where a label
    // contributes its address.
    return opcodeWord | registerOperand(ops[0]) << 24 | valueOperand(ops[1], 20);
  case 3: {
    // Decided before the count check, because a nop comes without operands.
    if (e.opcode == opcode::nop) return 0x40000000;
    if (c < 2) {
      error(ErrorMessages::format(4, m(), 3, 2, c));
      return opcodeWord;
    }
    // Opcodes with top digit 6 take exactly two operands, apart from ssl and ssr. There is no
    // return here, so the registers are still checked and further errors are reported as well.
    if ((opcodeWord >> 28) == 6 && e.opcode != op::ssl && e.opcode != op::ssr && c != 2) error(ErrorMessages::get(6));
    uint32_t word = opcodeWord | registerOperand(ops[0]) << 24;
    word |= registerOperand(ops[1]) << 20;
    // With opcode word 0x40000000, registers 1 and 2 and the number 5 the result is 0x41200005.
    if (c == 3) word |= valueOperand(ops[2], 20);
    return word;
  }
  case 4: {
    const int32_t o = e.opcode;
    if (c == 0) {
      // These opcodes are complete without operands; the others of this format need at least one.
      if (o == op::wprf || o == op::wwvf || o == op::trap || o == op::irpt || o == op::sync) return opcodeWord;
      error(ErrorMessages::format(4, m(), 4, 1, 0));
      return opcodeWord;
    }
    if (c == 1) {
      // The field width depends on the opcode: 5 bits for wtrigi, 24 for cwvf, 20 for the target
      // of jmp.
      if (o == op::wtrigi) return opcodeWord | valueOperand(ops[0], 5);
      if (o == op::cwvf) return opcodeWord | valueOperand(ops[0], 24);
      if (o == op::jmp) return opcodeWord | valueOperand(ops[0], 20);
      if (o == op::st || o == op::cwvfr) return opcodeWord | registerOperand(ops[0]) << 20;
      error(ErrorMessages::format(7, m(), 4, 2));
      return opcodeWord;
    }
    if (c == 2) {
      // The register sits at bit 20 here, not 24, since these opcodes use the whole top byte.
      // Opcode word 0xF6000000 with register 3 and the number 68 gives 0xF6300044.
      uint32_t word = opcodeWord | registerOperand(ops[0]) << 20;
      // A numeric store address must also be below userRegisterCount, a tighter limit than the
      // 20-bit field.
      if (o == op::st && ops[1].kind == AsmOperand::number && ops[1].value >= 0 &&
          static_cast<uint64_t>(ops[1].value) >= constants_->userRegisterCount) {
        error(ErrorMessages::format(10, constants_->userRegisterCount));
        return word;
      }
      return word | valueOperand(ops[1], 20);
    }
    error(ErrorMessages::format(7, m(), 4, 2));
    return opcodeWord;
  }
  default:
    if (c != 0) error(ErrorMessages::format(7, m(), 0, 0));
    return opcodeWord;
  }
}

void AWGAssemblerImpl::assemble(AsmProgram input) {
  assembled_ = std::move(input);
  // text() and the sizing of firstLabel_ need a table, so a program without one gets an empty one.
  if (!assembled_.texts) assembled_.texts = std::make_shared<AsmTexts>();
  const auto& instructions = assembled_.instructions;
  labels_.clear();
  firstLabel_.assign(assembled_.texts->size(), undefined);
  errors_.clear();
  errorFlag_ = false;
  currentLine_ = 0;
  // First pass: labels get the address of the next instruction.
  // As long as the program: kept for the next assembly instead of faulted in afresh.
  platform::HugePageVector<std::pair<const AsmInstruction*, uint64_t>> pending;
  // The entries point into assembled_.instructions, which must not change until the second pass is
  // done.
  pending.reserve(instructions.size());
  int32_t k = 0;
  for (const AsmInstruction& i : instructions) {
    ++currentLine_;
    // A label takes no word: the line advances but the address does not. For label, instruction,
    // label, instruction the labels get addresses 0 and 1, while the lines run from 1 to 4.
    if (i.opcode == opcode::label) {
      defineLabel(i.label, k);
      continue;
    }
    pending.emplace_back(&i, currentLine_);
    ++k;
  }
  program.clear();
  program.reserve(pending.size() + 1);
  // One expression serves the whole loop, so its operand vector keeps its capacity.
  AsmExpression e;
  for (const auto& [i, line] : pending) {
    currentLine_ = line;
    e.opcode = i->opcode;
    e.operands.clear();
    // This order decides which register lands in which field of encode. A negative number means
    // the instruction has no such register, and the next one moves up.
    for (int32_t reg : {i->regB, i->regC, i->regA})
      if (reg >= 0) e.operands.push_back({AsmOperand::reg, reg, {}});
    // Numbers and then the label follow the registers, which is why encode looks for the value in
    // the last place.
    for (int32_t imm : i->immediates) e.operands.push_back({AsmOperand::number, imm, {}});
    if (!i->label.empty()) e.operands.push_back({AsmOperand::label, 0, i->label});
    e.line = line;
    program.push_back(encode(e));
  }
  if (errorFlag_) {
    std::cout << errorText() << "\n";
    throw AwgCompilerError("Syntax error while assembling machine code");
  }
  // An empty program stays empty and gets no terminating word.
  if (!program.empty() && program.back() != 0) program.push_back(0);
}

std::string AWGAssemblerImpl::errorText() const {
  std::string text;
  for (const Error& e : errors_) text += "Assembler Error (line: " + std::to_string(e.line) + "): " + e.message + "\n";
  return text;
}

// Words and instructions advance together: word i belongs to the i-th instruction that is not a
// label. The offset only shifts the printed addresses, not the label lookup.
void AWGAssemblerImpl::print(std::ostream& out, uint32_t offset) const {
  std::unordered_map<int32_t, TextId> labelAt;
  // emplace keeps the first entry, so of several labels at one address only the first is printed.
  for (const Label& l : labels_) labelAt.emplace(l.address, l.name);
  out << std::hex << std::setfill('0');
  // The instructions are listed as they are printed: a listing nobody asks for costs nothing.
  const auto& instructions = assembled_.instructions;
  size_t listed = 0;
  for (size_t i = 0; i < program.size(); ++i) {
    if (auto it = labelAt.find(static_cast<int32_t>(i)); it != labelAt.end()) out << text(it->second) << "\n";
    while (listed < instructions.size() && instructions[listed].opcode == opcode::label) ++listed;
    std::string line;
    // Once the instructions run out, the word left over is the 0 that assemble appended, listed as
    // end.
    if (listed < instructions.size()) {
      line = instructions[listed].toString(*assembled_.texts, assembled_.commentAt(listed));
      ++listed;
    } else if (program[i] == 0)
      line = "\tend";
    else
      continue;
    // The width holds for one output only and is set again for each number; the hexadecimal mode
    // and the fill persist.
    out << std::setw(8) << (i + offset) << ": " << std::setw(8) << program[i] << " " << line << "\n";
  }
}

AWGAssembler::AWGAssembler(const DeviceConstants* constants) : impl_(std::make_unique<AWGAssemblerImpl>(constants)) {}
// Defined here because the unique_ptr can only delete AWGAssemblerImpl where the type is complete.
AWGAssembler::~AWGAssembler() = default;
void AWGAssembler::assemble(AsmProgram program) { impl_->assemble(std::move(program)); }
// The reference stays good for the assembler's life, but the next assemble replaces what it shows.
const std::vector<uint32_t>& AWGAssembler::getProgram() const { return impl_->program; }
std::string AWGAssembler::getErrors() const { return impl_->errorText(); }
void AWGAssembler::printProgram(uint32_t offset) const { impl_->print(std::cout, offset); }
void AWGAssembler::printProgram(std::ostream& out, uint32_t offset) const { impl_->print(out, offset); }

}  // namespace vexal::awg
