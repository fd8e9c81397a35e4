// One sequencer instruction as the emitters fill it, and the opcode names of the listing.
#pragma once

#include "awg/backend/AsmTexts.h"
#include "awg/support/HugePageMemory.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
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
}  // namespace opcode

/// The immediates of one instruction, held in the instruction itself: no
/// instruction has more than a few, and a long program then makes no
/// allocation per instruction. A moved-from list is empty.
class Immediates {
 public:
  static constexpr size_t capacity = 3;

  Immediates() = default;
  Immediates(std::initializer_list<int32_t> values) { assign(values.begin(), values.end()); }
  Immediates(const std::vector<int32_t>& values) { assign(values.begin(), values.end()); }
  Immediates(const Immediates&) = default;
  Immediates& operator=(const Immediates&) = default;
  Immediates(Immediates&& other) noexcept : values_(other.values_), size_(other.size_) { other.size_ = 0; }
  Immediates& operator=(Immediates&& other) noexcept {
    values_ = other.values_;
    size_ = other.size_;
    other.size_ = 0;
    return *this;
  }

  void push_back(int32_t value) {
    if (size_ == capacity) throw std::length_error("an instruction holds at most three immediates");
    values_[size_++] = value;
  }
  void clear() { size_ = 0; }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  int32_t operator[](size_t k) const { return values_[k]; }
  int32_t& operator[](size_t k) { return values_[k]; }
  const int32_t* begin() const { return values_.data(); }
  const int32_t* end() const { return values_.data() + size_; }
  bool operator==(const Immediates& other) const {
    return size_ == other.size_ && std::equal(begin(), end(), other.begin());
  }

 private:
  template <typename Iterator>
  void assign(Iterator first, Iterator last) {
    for (size_ = 0; first != last; ++first) push_back(*first);
  }

  std::array<int32_t, capacity> values_{};
  uint8_t size_ = 0;
};

/// One instruction: opcode, the three register fields (-1 when unused), the
/// label it defines or jumps to (a message marker: its text, a number in the
/// program's AsmTexts) and its immediates.
struct AsmInstruction {
  int32_t opcode = opcode::none;
  int32_t regA = -1;
  int32_t regB = -1;
  int32_t regC = -1;
  TextId label;
  // Last and without padding of its own: a program entry puts its flag into
  // the bytes after the immediates' count.
  [[no_unique_address]] Immediates immediates;

  /// The assembler text of the instruction as listings show it, its texts
  /// read from the table they were given by, with the listing comment if any.
  std::string toString(const AsmTexts& texts, TextId comment = {}) const;
};

/// A compiled program: its instructions, the table of the texts they name and,
/// for an annotated listing, each instruction's comment (empty otherwise).
struct AsmProgram {
  /// In huge pages, reused from one compilation to the next.
  std::vector<AsmInstruction, HugePageAllocator<AsmInstruction>> instructions;
  std::shared_ptr<const AsmTexts> texts;
  std::vector<TextId> comments = {};

  /// The listing comment of instruction `k`; none without annotation.
  TextId commentAt(size_t k) const { return k < comments.size() ? comments[k] : TextId{}; }
};

/// A machine instruction with its register fields (-1 when unused).
AsmInstruction makeInstruction(uint32_t op, int regA = -1, int regB = -1, int regC = -1);
/// The same with one immediate.
AsmInstruction makeInstruction(uint32_t op, int regA, int regB, int regC, int immediate);

/// The first mnemonic (in byte order) whose value is the opcode; empty when none.
std::string mnemonicOf(int32_t opcode);
/// The opcode of a mnemonic; -1 for an unknown name.
int32_t opcodeOf(const std::string& mnemonic);
/// Execution cycles of an instruction by the mnemonic table (3 for the
/// conditional branches, 0 for "end"); 0 for an unknown value.
int opcodeCycles(int32_t opcode);
/// Operand format of an opcode: 0 (no operands), 1 ("ld"), 3 (4-bit opcodes and
/// "nop") or 4 (8-bit opcodes); 0 for a value without mnemonic.
int opcodeFormat(int32_t opcode);
/// Which register fields an instruction reads and writes: the operand class
/// of its mnemonic (the values of the mnemonic table).
enum class OperandClass : uint8_t {
  none = 0,
  readsAAndC = 1,
  writesB = 2,
  readsAWritesB = 3,
  /// The register operations: read A, write B, read and write C.
  registerOperation = 7,
};

// The one definition of which fields an operand class reads and writes.
constexpr bool readsFieldA(OperandClass c) {
  return c == OperandClass::readsAAndC || c == OperandClass::readsAWritesB || c == OperandClass::registerOperation;
}
constexpr bool writesFieldB(OperandClass c) {
  return c == OperandClass::writesB || c == OperandClass::readsAWritesB || c == OperandClass::registerOperation;
}
constexpr bool readsFieldC(OperandClass c) {
  return c == OperandClass::readsAAndC || c == OperandClass::registerOperation;
}
constexpr bool writesFieldC(OperandClass c) { return c == OperandClass::registerOperation; }

/// Register use of an opcode; `none` for a value without mnemonic.
OperandClass opcodeClass(int32_t opcode);

/// Opcode values the back end's passes compare against.
namespace op {
constexpr int32_t addi = 0x40000000;
constexpr int32_t addiu = 0x50000000;
constexpr int32_t andi = 0x70000000;
constexpr int32_t andiu = static_cast<int32_t>(0x80000000u);
constexpr int32_t ori = static_cast<int32_t>(0x90000000u);
constexpr int32_t oriu = static_cast<int32_t>(0xA0000000u);
constexpr int32_t xnori = static_cast<int32_t>(0xB0000000u);
constexpr int32_t xnoriu = static_cast<int32_t>(0xC0000000u);
constexpr int32_t addr = 0x60000000;
constexpr int32_t subr = 0x60000001;
constexpr int32_t andr = 0x60000002;
constexpr int32_t orr = 0x60000003;
constexpr int32_t xnorr = 0x60000004;
constexpr int32_t ssl = 0x60000005;
constexpr int32_t ssr = 0x60000006;
constexpr int32_t xorr = 0x60000007;
constexpr int32_t prf = 0x10000000;
constexpr int32_t wvf = 0x20000000;
constexpr int32_t wvfi = 0x30000000;
constexpr int32_t ld = static_cast<int32_t>(0xD0000000u);
constexpr int32_t wtrig = static_cast<int32_t>(0xE0000000u);
constexpr int32_t wprf = static_cast<int32_t>(0xF0000000u);
constexpr int32_t wwvf = static_cast<int32_t>(0xF1000000u);
constexpr int32_t cwvf = static_cast<int32_t>(0xF2000000u);
constexpr int32_t brz = static_cast<int32_t>(0xF3000000u);
constexpr int32_t brnz = static_cast<int32_t>(0xF4000000u);
constexpr int32_t brgz = static_cast<int32_t>(0xF5000000u);
constexpr int32_t st = static_cast<int32_t>(0xF6000000u);
constexpr int32_t trap = static_cast<int32_t>(0xF7000000u);
constexpr int32_t irpt = static_cast<int32_t>(0xF8000000u);
constexpr int32_t cwvfr = static_cast<int32_t>(0xF9000000u);
constexpr int32_t wvfe = static_cast<int32_t>(0xFA000000u);
constexpr int32_t wvfei = static_cast<int32_t>(0xFB000000u);
constexpr int32_t wvfet = static_cast<int32_t>(0xFC000000u);
constexpr int32_t wtrigi = static_cast<int32_t>(0xFD000000u);
constexpr int32_t jmp = static_cast<int32_t>(0xFE000000u);
constexpr int32_t sync = static_cast<int32_t>(0xFF000000u);
}  // namespace op

/// Whether the opcode is one of the branches "brz", "brnz", "brgz" or "jmp".
inline bool isBranch(int32_t opcode) {
  return opcode == op::brz || opcode == op::brnz || opcode == op::brgz || opcode == op::jmp;
}

/// Whether the instruction stays in the program wherever the program reaches
/// it: it writes no register and branches nowhere, so that no pass of the
/// back end but the removal of unreachable code takes it out, and the
/// assembler makes a word of it.
inline bool keptWhereReached(const AsmInstruction& i) {
  if (i.opcode == opcode::none || i.opcode == opcode::label || i.opcode == opcode::messageMarker) return false;
  return !isBranch(i.opcode) && !writesFieldB(opcodeClass(i.opcode)) && !writesFieldC(opcodeClass(i.opcode));
}

}  // namespace vexal::awg
