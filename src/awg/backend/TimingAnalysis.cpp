/*
 * Walks an assembled program entry by entry, keeping modelled registers and countdown timers, and
 * puts the time that passes between tagged elements on the graph's links. The constructor indexes
 * labels and loops; run then drives the walk: step models an entry and yields its delay, combine
 * adds it to the path's total, nextIndex picks the successor and advance counts the move. At an
 * open branch nextIndex stacks a checkpoint, which run resumes once the fall-through path has
 * ended. Visit budgets, played elements and the step count belong to the object, not to a path, so
 * they carry over between paths and runs.
 */
#include "awg/backend/TimingAnalysis.h"

#include "awg/messages/ErrorMessages.h"

#include <algorithm>
#include <bit>

namespace vexal::awg {

TimingAnalysis::TimingAnalysis(const DeviceConstants& constants, const AsmList& program, const AsmTexts& texts)
    : program_(program),
      texts_(texts),
      budgets_(program.size(), 1000),
      labels_(texts.size(), noLabel) {
  state_.registers.resize(constants.registerCount + 1);
  // R0 is known to be zero; the other registers start unknown, so a branch on one the program has
  // not set is normally followed both ways.
  state_.registers[0] = {0, false};
  for (size_t k = 0; k < program.size(); ++k)
    if (program[k].instruction.opcode == opcode::label) {
      size_t& first = labels_.at(program[k].instruction.label.value);
      // With a duplicated label the first entry wins, and branches to that name go there.
      if (first == noLabel) first = k;
    }
  // Loops nest: walking backwards, the loops open at an entry are those whose
  // branch back was passed and whose label was not yet reached, innermost on top.
  innermostLoop_.assign(program.size(), noLoop);
  platform::HugePageVector<std::pair<size_t, uint32_t>> open;  // (label position, branch back)
  for (size_t k = program.size(); k-- > 0;) {
    // A label at 2 with its branch back at 5 gives entries 2 to 5 the value 5, both ends included.
    // A label number outside the table is passed over here; labelIndex rejects it when a walk
    // needs it.
    const AsmInstruction& i = program[k].instruction;
    if (isBranch(i.opcode) && i.label.value < labels_.size() && labels_[i.label.value] <= k)
      open.emplace_back(labels_[i.label.value], static_cast<uint32_t>(k));
    while (!open.empty() && open.back().first > k) open.pop_back();
    if (!open.empty()) innermostLoop_[k] = open.back().second;
  }
}

Delay TimingAnalysis::combine(const Delay& p, const Delay& d) {
  using K = Delay::Kind;
  auto make = [](int64_t min, int64_t max, K kind) { return Delay(min, kind == K::range ? max : 0, kind, 0); };
  const int64_t sum = p.min + d.min;
  const bool pFuzzy = p.kind == K::approximate || p.kind == K::atLeast;
  const bool dFuzzy = d.kind == K::approximate || d.kind == K::atLeast;
  if (p.kind == d.kind) return make(sum, p.max + d.max, p.kind);
  // The exact part shifts both bounds: 3 followed by 2 to 5 gives 5 to 8.
  if (p.kind == K::exact && d.kind == K::range) return make(sum, p.min + d.max, K::range);
  if (p.kind == K::exact && dFuzzy) return make(sum, 0, d.kind);
  if (p.kind == K::range && (d.kind == K::exact || d.kind == K::atLeast)) return make(sum, p.max + d.min, K::range);
  if (pFuzzy && d.kind == K::exact) return make(sum, 0, p.kind);
  if (p.kind == K::atLeast && d.kind == K::range) return make(sum, p.min + d.max, K::range);
  if (pFuzzy && dFuzzy) return make(sum, 0, K::approximate);
  // An approximate delay has no bounds to shift, so the range enters by its midpoint, rounded
  // down: about 10 followed by 4 to 7 gives about 15.
  if (p.kind == K::approximate && d.kind == K::range) return make(p.min + (d.min + d.max) / 2, 0, K::approximate);
  if (p.kind == K::range && d.kind == K::approximate) return make(d.min + (p.min + p.max) / 2, 0, K::approximate);
  // Reached only for two different kinds of which at least one is not among the four handled
  // above.
  return Delay(0, 0, K::exact, 0);
}

// The reference points into a vector that the next call may reallocate, so callers copy the source
// register before they fetch the destination. Slots added by growth start unknown.
TimingAnalysis::RegisterState& TimingAnalysis::reg(const AsmInstruction& i, int32_t field) {
  if (field < 0) throw TimingAnalysisException(i.toString(texts_));
  // Without register allocation the compiler's register numbers are unbounded;
  // the model simply grows with them.
  if (static_cast<size_t>(field) >= state_.registers.size()) state_.registers.resize(static_cast<size_t>(field) + 1);
  return state_.registers[static_cast<size_t>(field)];
}

bool TimingAnalysis::played(int32_t element) const { return playedElements_.count(element) != 0; }

// Updates registers and timers for one entry but does not let time pass: run subtracts the
// returned minimum from the timers afterwards. Calls to reg whose result is dropped are there to
// check the operand.
Delay TimingAnalysis::step(const Assembler& entry) {
  const AsmInstruction& i = entry.instruction;
  const int64_t cycles = opcodeCycles(i.opcode);
  const int32_t imm = i.immediates.empty() ? 0 : i.immediates[0];
  const auto uimm = static_cast<uint32_t>(imm);
  Delay exact(cycles, 0, Delay::exact, 0);
  // B = f(A) for the immediate operations; R0 keeps reading zero.
  auto immediateOp = [&](auto f) {
    RegisterState a = reg(i, i.regA);
    RegisterState& b = reg(i, i.regB);
    // Both fields are fetched before this test, so a negative one throws even where the write to
    // R0 is dropped.
    if (i.regB == 0) return;
    b.value = static_cast<int32_t>(f(static_cast<uint32_t>(a.value)));
    b.unknown = a.unknown;
  };
  // C = f(C, A) for the register operations.
  auto registerOp = [&](auto f) {
    RegisterState a = reg(i, i.regA);
    RegisterState& c = reg(i, i.regC);
    if (i.regC == 0) return;
    c.value = static_cast<int32_t>(f(static_cast<uint32_t>(c.value), static_cast<uint32_t>(a.value)));
    // The result is known only if both inputs are; an unknown register subtracted from itself
    // stays unknown.
    c.unknown = c.unknown || a.unknown;
  };
  auto playTime = [&] {
    // An immediate of 64 on one channel gives 32, which is 32 / 8 = 4 cycles at rate 0 and 8 at
    // rate 1. The floor of 1 prevents a division by zero after a cwvf that selects no channel.
    const int64_t perChannel = imm / (2 * std::max<int32_t>(state_.channels, 1));
    const auto scaled = static_cast<uint32_t>(static_cast<int32_t>(perChannel) * (state_.rate + 1));
    return static_cast<int64_t>(scaled >> 3);
  };
  switch (i.opcode) {
  case op::prf:
    reg(i, i.regA);
    reg(i, i.regC);
    state_.prefetchLeft = imm / 16;
    return exact;
  case op::wvf: {
    reg(i, i.regC);
    // Read before it is overwritten: wvf first waits for the playback still running, with a
    // negative rest counting as zero, whereas wvfi replaces it without waiting.
    const int64_t previous = state_.playLeft;
    state_.playLeft = playTime();
    return Delay(cycles + std::max<int64_t>(previous, 0), 0, Delay::exact, 0);
  }
  case op::wvfi:
    reg(i, i.regC);
    state_.playLeft = playTime();
    return exact;
  case op::addi: immediateOp([&](uint32_t a) { return a + uimm; }); return exact;
  // The "u" forms shift the immediate up by 12 bits: from R0, addiu with 0x12 and then addi with
  // 0x345 build 0x12345.
  case op::addiu: immediateOp([&](uint32_t a) { return (uimm << 12) + a; }); return exact;
  case op::andi: immediateOp([&](uint32_t a) { return a & uimm; }); return exact;
  case op::andiu: immediateOp([&](uint32_t a) { return a & (uimm << 12); }); return exact;
  case op::ori: immediateOp([&](uint32_t a) { return a | uimm; }); return exact;
  case op::oriu: immediateOp([&](uint32_t a) { return a | (uimm << 12); }); return exact;
  case op::xnori: immediateOp([&](uint32_t a) { return ~(a ^ uimm); }); return exact;
  case op::xnoriu: immediateOp([&](uint32_t a) { return ~(a ^ (uimm << 12)); }); return exact;
  case op::addr: registerOp([](uint32_t c, uint32_t a) { return c + a; }); return exact;
  case op::subr: registerOp([](uint32_t c, uint32_t a) { return c - a; }); return exact;
  case op::andr: registerOp([](uint32_t c, uint32_t a) { return c & a; }); return exact;
  case op::orr: registerOp([](uint32_t c, uint32_t a) { return c | a; }); return exact;
  case op::xnorr: registerOp([](uint32_t c, uint32_t a) { return ~(c ^ a); }); return exact;
  case op::ssl:
  case op::ssr: {
    RegisterState a = reg(i, i.regA);
    RegisterState& c = reg(i, i.regC);
    if (i.regC != 0) {
      // Doubling as unsigned avoids signed overflow, while the right shift keeps the sign, so -4
      // becomes -2. C depends on A alone here, unlike in registerOp.
      c.value = i.opcode == op::ssl ? static_cast<int32_t>(static_cast<uint32_t>(a.value) * 2u) : a.value >> 1;
      c.unknown = a.unknown;
    }
    return exact;
  }
  case op::ld: {
    RegisterState& b = reg(i, i.regB);
    if (i.regB != 0) b = {0, true};
    return exact;
  }
  case op::st: {
    const RegisterState a = reg(i, i.regA);
    // Only a store with this immediate arms the timer: a register holding 100 sets it to 104,
    // before run takes off the store's own cycles.
    if (imm == 26) {
      state_.timerUnknown = a.unknown;
      state_.timerLeft = static_cast<int64_t>(a.value) + 4;
    }
    return exact;
  }
  case op::wtrig: {
    const RegisterState a = reg(i, i.regA);
    const RegisterState c = reg(i, i.regC);
    constexpr int32_t timerWait = 0x20000000;
    // The wait has an exact length only if both registers are known to hold the timer value and
    // the timer was armed from a known one. Otherwise its end cannot be computed and the cycles
    // are just a lower bound.
    if (a.value == timerWait && c.value == timerWait && !a.unknown && !c.unknown && !state_.timerUnknown) {
      const int64_t wait = std::max<int64_t>(state_.timerLeft, 0);
      state_.timerLeft = 0;
      return Delay(cycles + wait, 0, Delay::exact, 0);
    }
    return Delay(cycles, 0, Delay::atLeast, 0);
  }
  case op::wprf: return Delay(cycles + std::max<int64_t>(state_.prefetchLeft, 0), 0, Delay::approximate, 0);
  case op::wwvf: return Delay(cycles + std::max<int64_t>(state_.playLeft, 0), 0, Delay::exact, 0);
  case op::cwvf:
    // Bits 0 and 1 select channels and bits 2 to 5 hold the rate: 0x07 gives two channels at rate
    // 1.
    state_.channels = static_cast<uint16_t>(std::popcount(uimm & 3u));
    state_.rate = static_cast<int32_t>((uimm >> 2) & 0xFu);
    return exact;
  case op::brz:
  case op::brnz:
  case op::brgz: reg(i, i.regA); return exact;
  default: return exact;
  }
}

size_t TimingAnalysis::labelIndex(TextId label) const {
  if (label.value < labels_.size() && labels_[label.value] != noLabel) return labels_[label.value];
  throw TimingAnalysisException(ErrorMessages::format(115, texts_.text(label)));
}

// Only notes that the path wants out; the walk goes on inside the loop until wayOut finds an exit
// at one of its branches. Asking again for the same loop keeps the entry and its wentBack flag.
bool TimingAnalysis::leaveLoop(size_t index) {
  const uint32_t back = innermostLoop_[index];
  if (back == noLoop) return false;
  if (leaving_.empty() || leaving_.back().back != back)
    leaving_.push_back({labels_[program_[back].instruction.label.value], back, false});
  return true;
}

size_t TimingAnalysis::wayOut(size_t index) {
  Leaving& loop = leaving_.back();
  const AsmInstruction& i = program_[index].instruction;
  const bool conditional = i.opcode != op::jmp && i.regA != 0;
  const size_t target = labelIndex(i.label);
  // Taken whatever the register holds. With a label at 10, a test at 12 that branches to 21 and a
  // jump back at 20, the path goes round through 20 once and leaves at 12.
  if (conditional && target > loop.back) return target;
  if (index != loop.back) return noLabel;
  if (conditional) return index + 1;
  if (loop.wentBack) return program_.size();
  loop.wentBack = true;
  return target;
}

size_t TimingAnalysis::nextIndex(size_t index, const Delay& accumulated, int32_t element) {
  if (!leaving_.empty() && isBranch(program_[index].instruction.opcode))
    if (const size_t next = wayOut(index); next != noLabel) return next;
  // An exhausted branch ends the path. Only branches in elements that have not played use up their
  // budget, which bounds loops that never play.
  if (budgets_[index] <= 0) return program_.size();
  const Assembler& entry = program_[index];
  const AsmInstruction& i = entry.instruction;
  if (!isBranch(i.opcode)) return index + 1;
  if (!played(entry.tag)) --budgets_[index];
  if (i.opcode == op::jmp || (i.opcode == op::brz && i.regA == 0)) return labelIndex(i.label);
  RegisterState& a = reg(i, i.regA);
  const std::string& name = texts_.text(i.label);
  // Such a branch is opened even if its register is known, and the unknown mark stays on the
  // register for the entries that follow.
  const bool open = !played(entry.tag) &&
                    (name.find("true") != std::string::npos || (name.find("end") != std::string::npos && i.regA != 0));
  a.unknown = a.unknown || open;
  if (a.unknown) {
    // The branch is taken both ways: the fall-through path goes first, to its
    // end, and the taken path waits here with the state of the branch.
    savedStates_.push_back(
        {static_cast<const Timers&>(state_), state_.registers.size(), leaving_.size(), index, accumulated, element});
    savedRegisters_.insert(savedRegisters_.end(), state_.registers.begin(), state_.registers.end());
    savedLeaving_.insert(savedLeaving_.end(), leaving_.begin(), leaving_.end());
    return opened;
  }
  // Zero counts as taken for brgz: 0 branches, -1 falls through.
  bool taken = i.opcode == op::brz ? a.value == 0 : i.opcode == op::brnz ? a.value != 0 : a.value >= 0;
  return taken ? labelIndex(i.label) : index + 1;
}

void TimingAnalysis::run(FlowGraph& graph, uint32_t start, const Delay& delay, int32_t element) {
  Delay accumulated = delay;
  if (element < 0 && !graph.elements().empty()) element = graph.elements().front().id;
  size_t index = start;
  // The paths waiting at branches of this run are those above `base`; each
  // goes on once every path opened after it has ended.
  const size_t base = savedStates_.size();
  for (;;) {
    while (index < program_.size()) {
      const Assembler& entry = program_[index];
      const int32_t e = entry.tag;
      if (e > 0 && e != element && entry.instruction.opcode != opcode::none) {
        // Recorded before the entry is simulated, so its own cycles count towards the next link. A
        // refused delay ends the path only outside loops.
        if (!graph.addDelay(element, e, accumulated) && !leaveLoop(index)) break;
        accumulated = Delay(0, 0, Delay::exact, 0);
        element = e;
      }
      // Must precede nextIndex, which treats branches of played elements differently.
      if (entry.instruction.opcode == op::wvf || entry.instruction.opcode == op::wvfi) playedElements_.insert(e);
      const Delay d = step(entry);
      state_.prefetchLeft -= d.min;
      state_.playLeft -= d.min;
      state_.timerLeft -= d.min;
      accumulated = combine(accumulated, d);
      const size_t next = nextIndex(index, accumulated, element);
      if (next == opened) {
        // The fall-through path starts afresh after the branch.
        ++index;
        continue;
      }
      index = next;
      advance(index);
    }
    if (savedStates_.size() == base) return;
    // The innermost waiting path takes its branch.
    const Checkpoint resumed = savedStates_.back();
    savedStates_.pop_back();
    static_cast<Timers&>(state_) = resumed.timers;
    // Later paths have already removed their share, so this checkpoint's registers are the tail of
    // the stack. They must be copied out before the erase.
    const auto registers = savedRegisters_.end() - static_cast<std::ptrdiff_t>(resumed.registers);
    state_.registers.assign(registers, savedRegisters_.end());
    savedRegisters_.erase(registers, savedRegisters_.end());
    const auto leaving = savedLeaving_.end() - static_cast<std::ptrdiff_t>(resumed.leaving);
    leaving_.assign(leaving, savedLeaving_.end());
    savedLeaving_.erase(leaving, savedLeaving_.end());
    accumulated = resumed.accumulated;
    element = resumed.element;
    index = labelIndex(program_[resumed.branch].instruction.label);
    advance(index);
  }
}

void TimingAnalysis::advance(size_t index) {
  while (!leaving_.empty() && (index < leaving_.back().start || index > leaving_.back().back)) leaving_.pop_back();
  // The limit covers all runs of this object, since the count is never reset.
  if (++steps_ >= stepLimit) throw TimingAnalysisException("Ops! Sorry, your simulation didn't reach an end");
  constexpr uint32_t charged = static_cast<uint32_t>(workRates::simulatedEntries.amount);
  // Charged in batches, so a remainder smaller than one batch stays uncharged.
  if (budget_ && steps_ % charged == 0) budget_->spend(workRates::simulatedEntries, charged);
}

}  // namespace vexal::awg
