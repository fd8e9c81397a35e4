// A model of the sequencer core's register instructions, to run compiled code in tests.
#pragma once

#include "awg/backend/AsmInstruction.h"
#include "awg/backend/Assembler.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexal::awg::testing {

/// Runs the register arithmetic, logic and branch instructions the compiler
/// emits for expressions, conditionals, loops and switches, on 32-bit
/// registers. Stores are recorded in order and loads read the core addresses
/// given beforehand (0 otherwise); trigger waits, traps, plays, prefetches,
/// the waveform configuration and wait words and pseudo entries do nothing. A
/// run that meets another instruction, an unknown label or too many steps
/// throws. Right shifts are taken as arithmetic shifts, as the compile-time
/// fold does.
class SequencerMachine {
 public:
  /// One store: the core address and the value stored.
  struct Store {
    int address;
    uint32_t value;
    bool operator==(const Store& other) const { return address == other.address && value == other.value; }
  };

  /// The value a load of the core address reads.
  void setInput(int address, int32_t value) { inputs_[address] = value; }
  const std::vector<Store>& stores() const { return stores_; }
  /// The value of the last store to the address; -1 as unsigned when none.
  uint32_t lastStore(int address) const {
    for (auto it = stores_.rbegin(); it != stores_.rend(); ++it)
      if (it->address == address) return it->value;
    return 0xFFFFFFFFu;
  }

  int32_t reg(int number) const {
    auto it = registers_.find(number);
    return number == 0 || it == registers_.end() ? 0 : it->second;
  }
  void setReg(int number, int32_t value) {
    if (number != 0) registers_[number] = value;
  }

  void run(const AsmList& entries, size_t maxSteps = 1000000) {
    std::map<uint32_t, size_t> labels;
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].instruction.opcode == opcode::label) labels[entries[i].instruction.label.value] = i;
    size_t steps = 0;
    for (size_t pc = 0; pc < entries.size(); ++pc) {
      if (++steps > maxSteps) throw std::runtime_error("too many steps");
      const AsmInstruction& i = entries[pc].instruction;
      const int32_t op = i.opcode;
      const int32_t imm = i.immediates.empty() ? 0 : i.immediates[0];
      auto jumpIf = [&](bool taken) {
        if (!taken) return;
        auto target = labels.find(i.label.value);
        if (target == labels.end()) throw std::runtime_error("unknown label number " + std::to_string(i.label.value));
        pc = target->second;
      };
      const std::string name = mnemonicOf(op);
      if (op == opcode::none || op == opcode::label || op == opcode::nop || op == opcode::messageMarker ||
          isControl(name)) {
        continue;
      }
      if (name == "st") {
        stores_.push_back({imm, static_cast<uint32_t>(reg(i.regA))});
        continue;
      }
      if (name == "ld") {
        auto input = inputs_.find(imm);
        setReg(i.regB, input == inputs_.end() ? 0 : input->second);
        continue;
      }
      const uint32_t a = static_cast<uint32_t>(reg(i.regA));
      const uint32_t c = static_cast<uint32_t>(reg(i.regC));
      const uint32_t u = static_cast<uint32_t>(imm);
      if (name == "addi")
        setReg(i.regB, static_cast<int32_t>(a + u));
      else if (name == "addiu")
        setReg(i.regB, static_cast<int32_t>(a + (u << 12)));
      else if (name == "andi")
        setReg(i.regB, static_cast<int32_t>(a & u));
      else if (name == "ori")
        setReg(i.regB, static_cast<int32_t>(a | u));
      else if (name == "xnori")
        setReg(i.regB, static_cast<int32_t>(~(a ^ u)));
      else if (name == "addr")
        setReg(i.regC, static_cast<int32_t>(c + a));
      else if (name == "subr")
        setReg(i.regC, static_cast<int32_t>(c - a));
      else if (name == "andr")
        setReg(i.regC, static_cast<int32_t>(c & a));
      else if (name == "orr")
        setReg(i.regC, static_cast<int32_t>(c | a));
      else if (name == "xnorr")
        setReg(i.regC, static_cast<int32_t>(~(c ^ a)));
      else if (name == "ssl")  // the shifted register is field C on both core generations
        setReg(i.regC, static_cast<int32_t>(c << 1));
      else if (name == "ssr")
        setReg(i.regC, static_cast<int32_t>(c) >> 1);
      else if (name == "brz")
        jumpIf(reg(i.regA) == 0);
      else if (name == "brnz")
        jumpIf(reg(i.regA) != 0);
      else if (name == "brgz")
        jumpIf(reg(i.regA) > 0);
      else if (name == "jmp")
        jumpIf(true);
      else if (name == "end")
        return;
      else
        throw std::runtime_error("instruction not modelled: " + name);
    }
  }

 private:
  /// Instructions that change no register: waits, plays, prefetches, traps.
  static bool isControl(const std::string& name) {
    static const char* const names[] = {"wtrig", "wtrigi", "cwvf", "cwvfr", "wwvf",  "wwvfq", "wprf", "trap",
                                        "prf",   "wvf",    "wvfi", "wvfe",  "wvfei", "wvfet", "sync"};
    for (const char* n : names)
      if (name == n) return true;
    return false;
  }

  std::map<int, int32_t> registers_;
  std::map<int, int32_t> inputs_;
  std::vector<Store> stores_;
};

}  // namespace vexal::awg::testing
