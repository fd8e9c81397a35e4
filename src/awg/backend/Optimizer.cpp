#include "awg/backend/Optimizer.h"

#include "awg/backend/ProgramNode.h"
#include "awg/messages/ErrorMessages.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace vexal::awg {
namespace {

bool isRemoved(const Assembler& e) { return e.instruction.opcode == opcode::none; }
bool isLabel(const Assembler& e) { return e.instruction.opcode == opcode::label; }
bool isInstruction(const Assembler& e) { return !isRemoved(e) && !isLabel(e); }

void removeEntry(Assembler& e) { e.instruction.opcode = opcode::none; }

bool readsA(const AsmInstruction& i, int32_t reg) { return (opcodeClass(i.opcode) & 1) && i.regA == reg; }
bool writesB(const AsmInstruction& i, int32_t reg) { return (opcodeClass(i.opcode) & 2) && i.regB == reg; }
bool readsC(const AsmInstruction& i, int32_t reg) {
  int c = opcodeClass(i.opcode);
  return (c == 1 || c == 7) && i.regC == reg;
}
bool writesC(const AsmInstruction& i, int32_t reg) { return opcodeClass(i.opcode) == 7 && i.regC == reg; }
bool writes(const AsmInstruction& i, int32_t reg) { return writesB(i, reg) || writesC(i, reg); }

bool isUnconditionalJump(const AsmInstruction& i) {
  return i.opcode == op::jmp || (i.opcode == op::brz && i.regA == 0);
}

/// The busy stretches of a register: sorted, disjoint [first, last] use ranges.
struct Occupancy {
  struct Range {
    int64_t first;
    int64_t last;
  };
  std::vector<Range> ranges;

  /// Where a stretch fits between (or before, after) the ranges; -1 when it overlaps.
  int64_t slotFor(const Range& r) const {
    auto it = std::upper_bound(ranges.begin(), ranges.end(), r.last,
                               [](int64_t value, const Range& x) { return value < x.first; });
    if (it != ranges.begin() && std::prev(it)->last >= r.first) return -1;
    return it - ranges.begin();
  }
};

/// Positions grouped by a small key, each group in the order given: group g
/// is at [first[g], first[g + 1]) of `at`. Made by counting from (key,
/// position) pairs, without a list per key.
struct Groups {
  std::vector<uint32_t> first;
  std::vector<uint32_t> at;

  Groups(size_t keys, const std::vector<std::pair<uint32_t, uint32_t>>& pairs) : first(keys + 1, 0), at(pairs.size()) {
    for (const auto& [key, position] : pairs) ++first[key + 1];
    for (size_t g = 1; g < first.size(); ++g) first[g] += first[g - 1];
    std::vector<uint32_t> next(first.begin(), first.end() - 1);
    for (const auto& [key, position] : pairs) at[next[key]++] = position;
  }
  std::vector<uint32_t>::const_iterator begin(size_t g) const { return at.begin() + first[g]; }
  std::vector<uint32_t>::const_iterator end(size_t g) const { return at.begin() + first[g + 1]; }
  bool empty(size_t g) const { return first[g] == first[g + 1]; }
};

}  // namespace

Optimizer::Optimizer(const DeviceConstants& constants, const AsmTexts& texts, int64_t options, Report error,
                     Report info, std::weak_ptr<CancelCallback> cancel, Counter newRegister, Counter newEntryId)
    : constants_(constants),
      texts_(texts),
      options_(options),
      error_(std::move(error)),
      info_(std::move(info)),
      cancel_(std::move(cancel)),
      newRegister_(std::move(newRegister)),
      newEntryId_(std::move(newEntryId)) {}

bool Optimizer::cancelled() const {
  auto callback = cancel_.lock();
  return callback && callback->cancel();
}

AsmList Optimizer::removeUnreachableCode(AsmList program) {
  if (!(options_ & optimize::unreachable)) return program;
  bool unreachable = false;
  std::vector<bool> targetedSoFar(texts_.size(), false);
  for (Assembler& e : program) {
    const AsmInstruction& i = e.instruction;
    if (!unreachable) {
      if (isBranch(i.opcode)) targetedSoFar[i.label.value] = true;
      if (isUnconditionalJump(i)) unreachable = true;
      continue;
    }
    if (isLabel(e)) {
      if (targetedSoFar[i.label.value]) unreachable = false;
      continue;
    }
    removeEntry(e);
    if (e.node) {
      e.node->unlink();
      e.node.reset();
    }
  }
  return program;
}

void Optimizer::removeBranchesToNext(std::vector<bool>& targeted) {
  const bool remove = options_ & optimize::branchToNext;
  const bool mark = !targeted.empty();
  for (size_t k = 0; k < program_.size(); ++k) {
    Assembler& branch = program_[k];
    if (!isBranch(branch.instruction.opcode)) continue;
    if (remove && !branch.keep) {
      for (size_t j = k + 1; j < program_.size(); ++j) {
        const Assembler& next = program_[j];
        if (isRemoved(next)) continue;
        if (!isLabel(next)) break;
        if (next.instruction.label == branch.instruction.label) {
          removeEntry(branch);
          break;
        }
      }
    }
    if (mark && isBranch(branch.instruction.opcode)) targeted[branch.instruction.label.value] = true;
  }
}

void Optimizer::removeLabelsAndFoldLoads(const std::vector<bool>& targeted) {
  const bool labels = !targeted.empty();
  const bool fold = options_ & optimize::constants;
  // One pass: a label no branch targets goes; of a run of adjacent labels
  // that stay, the first takes the branches to the others. Beside it, a split
  // constant load whose lower half is 0 keeps only its upper half.
  std::vector<TextId> mergedInto;
  TextId runHead;
  for (size_t k = 0; k < program_.size(); ++k) {
    Assembler& e = program_[k];
    if (fold && k + 1 < program_.size()) foldConstantLoad(k);
    if (!labels) continue;
    if (!isLabel(e)) {
      runHead = {};
      continue;
    }
    if (!targeted[e.instruction.label.value]) {
      removeEntry(e);
      e.instruction.label = {};
      runHead = {};
      continue;
    }
    if (runHead.empty()) {
      runHead = e.instruction.label;
      continue;
    }
    if (mergedInto.empty()) mergedInto.resize(texts_.size());
    mergedInto[e.instruction.label.value] = runHead;
    removeEntry(e);
    e.instruction.label = {};
  }
  if (mergedInto.empty()) return;
  for (Assembler& e : program_)
    if (isBranch(e.instruction.opcode))
      if (TextId head = mergedInto[e.instruction.label.value]; !head.empty()) e.instruction.label = head;
}

void Optimizer::foldConstantLoad(size_t k) {
  AsmInstruction& load = program_[k].instruction;
  AsmInstruction& upper = program_[k + 1].instruction;
  if (load.opcode != op::addi || program_[k].keep || load.regA != 0 || load.immediates.size() != 1 ||
      load.immediates[0] != 0)
    return;
  if (upper.opcode == op::addiu && upper.regA == load.regB && upper.regB == load.regB) {
    load.opcode = opcode::none;
    upper.regA = 0;
  }
}

int32_t Optimizer::scanRegisters() {
  int32_t highest = 0;
  const bool examineWrites = options_ & optimize::constants;
  // Positions of the instructions that name each register, for the look-ahead,
  // from the (register, position) pairs of one pass over the program.
  int32_t named = 0;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (size_t k = 0; k < program_.size(); ++k) {
    if (!isInstruction(program_[k])) continue;
    const AsmInstruction& i = program_[k].instruction;
    named = std::max({named, i.regA, i.regB, i.regC});
    if (!examineWrites) continue;
    // A register named twice by one instruction counts once.
    const auto at = static_cast<uint32_t>(k);
    if (i.regA > 0) pairs.emplace_back(i.regA, at);
    if (i.regB > 0 && i.regB != i.regA) pairs.emplace_back(i.regB, at);
    if (i.regC > 0 && i.regC != i.regA && i.regC != i.regB) pairs.emplace_back(i.regC, at);
  }
  const Groups positions(static_cast<size_t>(named) + 1, pairs);
  pairs = {};
  std::vector<bool> examined(static_cast<size_t>(named) + 1, false);
  for (size_t k = 0; k < program_.size(); ++k) {
    if (cancelled()) break;
    Assembler& entry = program_[k];
    if (!isInstruction(entry)) continue;
    AsmInstruction& i = entry.instruction;
    highest = std::max({highest, i.regA, i.regB, i.regC});
    if (!examineWrites || !(opcodeClass(i.opcode) & 2)) continue;
    const int32_t reg = i.regB > 0 ? i.regB : i.regC;
    if (reg <= 0 || examined[static_cast<size_t>(reg)]) continue;
    examined[static_cast<size_t>(reg)] = true;
    bool read = false, written = false;
    size_t reads = 0, lastRead = 0;
    const auto atBegin = positions.begin(static_cast<size_t>(reg));
    const auto atEnd = positions.end(static_cast<size_t>(reg));
    for (auto it = std::upper_bound(atBegin, atEnd, static_cast<uint32_t>(k)); it != atEnd; ++it) {
      const AsmInstruction& later = program_[*it].instruction;
      if (!isInstruction(program_[*it])) continue;
      if ((isBranch(later.opcode) && later.regA == reg) || later.regC == reg) {
        read = written = true;
        ++reads;
        break;
      }
      if (readsA(later, reg)) {
        read = true;
        ++reads;
        lastRead = *it;
      }
      if (writesB(later, reg)) written = true;
      if (read && written) break;
    }
    if (!read) {
      removeEntry(entry);
      i.regB = -1;
      continue;
    }
    if (written) continue;
    size_t n = k + 1;
    while (n < program_.size() && isRemoved(program_[n])) ++n;
    if (n >= program_.size()) continue;
    AsmInstruction& copy = program_[n].instruction;
    // The copy must be the register's only reader: its other readers would
    // lose the value when the write moves into the copy's register.
    if (copy.opcode == op::addi && !copy.immediates.empty() && copy.immediates[0] == 0 && copy.regA == i.regB &&
        reads == 1 && lastRead == n) {
      i.regB = copy.regB;
      copy.opcode = opcode::none;
    }
  }
  return highest;
}

void Optimizer::allocateRegisters(int32_t highest) {
  if (highest <= 0) return;
  const size_t count = static_cast<size_t>(highest) + 1;
  std::vector<size_t> labelPositions;
  std::vector<uint32_t> labelTexts;
  // One pass finds the first and last instruction that names each register
  // and gathers the instructions that name each text.
  constexpr int64_t unused = -1;
  std::vector<Occupancy::Range> stretchOf(count, Occupancy::Range{unused, unused});
  std::vector<std::pair<uint32_t, uint32_t>> textPairs;
  for (size_t k = 0; k < program_.size(); ++k) {
    const Assembler& e = program_[k];
    if (isLabel(e)) {
      labelPositions.push_back(k);
      labelTexts.push_back(e.instruction.label.value);
      continue;
    }
    if (isRemoved(e)) continue;
    const AsmInstruction& i = e.instruction;
    if (!i.label.empty()) textPairs.emplace_back(i.label.value, static_cast<uint32_t>(k));
    for (int32_t reg : {i.regB, i.regA, i.regC}) {
      if (reg <= 0 || reg > highest) continue;
      Occupancy::Range& stretch = stretchOf[static_cast<size_t>(reg)];
      if (stretch.first == unused) stretch.first = static_cast<int64_t>(k);
      stretch.last = static_cast<int64_t>(k);
    }
  }
  const Groups naming(texts_.size(), textPairs);
  textPairs = {};

  // A register live across a label stays allocated up to the jump to that label.
  for (int32_t reg = 1; reg <= highest; ++reg) {
    Occupancy::Range& stretch = stretchOf[static_cast<size_t>(reg)];
    if (stretch.first == unused) continue;
    const int64_t first = stretch.first, last = stretch.last;
    auto from = std::lower_bound(labelPositions.begin(), labelPositions.end(), static_cast<size_t>(first));
    for (auto it = from; it != labelPositions.end() && static_cast<int64_t>(*it) < last; ++it) {
      const uint32_t text = labelTexts[static_cast<size_t>(it - labelPositions.begin())];
      if (naming.empty(text)) continue;
      auto inside = std::lower_bound(naming.begin(text), naming.end(text), static_cast<uint32_t>(first));
      if (inside != naming.end(text) && static_cast<int64_t>(*inside) <= last) continue;
      const int64_t jump = static_cast<int64_t>(*naming.begin(text));
      stretch.first = std::min(stretch.first, jump);
      stretch.last = std::max(stretch.last, jump);
    }
  }

  const auto registerLimit = static_cast<int32_t>(constants_.registerCount);
  auto fail = [this](int64_t position) {
    throw OptimizeException(ErrorMessages::get(166), program_[static_cast<size_t>(position)].line);
  };
  std::vector<int32_t> pending;
  for (int32_t reg = 1; reg <= highest; ++reg)
    if (stretchOf[static_cast<size_t>(reg)].first != unused) pending.push_back(reg);
  std::vector<int32_t> renamedTo(count, 0);
  for (int32_t w = 1; w <= highest; ++w) {
    if (cancelled()) break;
    auto own = std::find(pending.begin(), pending.end(), w);
    const bool hasUses = own != pending.end();
    if (hasUses && w >= registerLimit) fail(stretchOf[w].first);
    if (hasUses) pending.erase(own);
    Occupancy occupied;
    if (hasUses) occupied.ranges.push_back(stretchOf[w]);
    std::vector<int32_t> stillPending;
    for (int32_t x : pending) {
      if (x <= w) {
        stillPending.push_back(x);
        continue;
      }
      if (w >= registerLimit) fail(hasUses ? stretchOf[w].first : stretchOf[x].first);
      const Occupancy::Range stretch = stretchOf[x];
      int64_t slot = occupied.slotFor(stretch);
      if (slot < 0) {
        stillPending.push_back(x);
        continue;
      }
      occupied.ranges.insert(occupied.ranges.begin() + slot, stretch);
      renamedTo[x] = w;
    }
    pending = std::move(stillPending);
  }
  // Rename every use of a register merged into another, in one pass in
  // program order; nothing before this changes the program, so a failed
  // allocation leaves it as it was.
  for (Assembler& e : program_) {
    if (!isInstruction(e)) continue;
    for (int32_t* field : {&e.instruction.regA, &e.instruction.regB, &e.instruction.regC})
      if (*field > 0 && *field <= highest && renamedTo[static_cast<size_t>(*field)] != 0)
        *field = renamedTo[static_cast<size_t>(*field)];
  }
}

void Optimizer::rematerializeConstant(int32_t reg, size_t load, size_t completion, bool hasCompletion) {
  const bool removedLoad = isRemoved(program_[load]);
  const size_t loadEnd = hasCompletion ? completion : load;
  std::vector<size_t> farUses;
  bool anyNear = false;
  for (size_t k = 0; k < program_.size(); ++k) {
    if (k == load || (hasCompletion && k == completion) || !isInstruction(program_[k])) continue;
    const AsmInstruction& i = program_[k].instruction;
    if (!(readsA(i, reg) || readsC(i, reg)) || writes(i, reg)) continue;
    const int64_t distance = static_cast<int64_t>(k) - static_cast<int64_t>(load);
    if (k == load + 1 || k == loadEnd + 1 || (distance > -11 && distance < 11))
      anyNear = true;
    else
      farUses.push_back(k);
  }
  const Assembler loadEntry = program_[load];
  const Assembler completionEntry = hasCompletion ? program_[completion] : Assembler{};
  for (auto it = farUses.rbegin(); it != farUses.rend(); ++it) {
    const size_t use = *it;
    const int32_t fresh = newRegister_();
    AsmList copies;
    auto copyOf = [&](const Assembler& original) {
      Assembler c;
      c.id = newEntryId_();
      c.instruction = original.instruction;
      c.line = program_[use].line;
      c.instruction.regB = fresh;
      return c;
    };
    copies.push_back(copyOf(loadEntry));
    if (hasCompletion) {
      copies.push_back(copyOf(completionEntry));
      copies.back().instruction.regA = removedLoad ? 0 : fresh;
    }
    AsmInstruction& i = program_[use].instruction;
    if (i.regA == reg) i.regA = fresh;
    if (i.regC == reg) i.regC = fresh;
    program_.insert(program_.begin() + static_cast<std::ptrdiff_t>(use), copies.begin(), copies.end());
  }
  if (!anyNear) {
    removeEntry(program_[load]);
    if (hasCompletion) removeEntry(program_[completion]);
  }
}

void Optimizer::rematerializeConstants() {
  std::unordered_set<int32_t> handled;
  for (bool restart = true; restart;) {
    restart = false;
    for (size_t k = 0; k < program_.size(); ++k) {
      const Assembler& e = program_[k];
      const AsmInstruction& i = e.instruction;
      const bool removed = isRemoved(e);
      if ((i.opcode != op::addi && !removed) || i.regA != 0 || i.regB <= 0 || handled.count(i.regB)) continue;
      const int32_t reg = i.regB;
      bool hasCompletion = false;
      if (k + 1 < program_.size()) {
        const AsmInstruction& next = program_[k + 1].instruction;
        hasCompletion = next.opcode == op::addiu && next.regB == reg && next.regA == (removed ? 0 : reg);
      }
      if (removed && !hasCompletion) continue;
      handled.insert(reg);
      bool writtenElsewhere = false;
      for (size_t j = 0; j < program_.size() && !writtenElsewhere; ++j)
        if (j != k && !(hasCompletion && j == k + 1) && isInstruction(program_[j]) &&
            writes(program_[j].instruction, reg))
          writtenElsewhere = true;
      if (writtenElsewhere) continue;
      rematerializeConstant(reg, k, k + 1, hasCompletion);
      restart = true;
      break;
    }
  }
}

void Optimizer::reportMessages() {
  for (Assembler& e : program_) {
    if (e.instruction.opcode != opcode::messageMarker) continue;
    const std::string& text = texts_.text(e.instruction.label);
    if (!text.empty() && text[0] == 'e' && error_)
      error_(text.substr(1), e.line);
    else if (!text.empty() && text[0] == 'i' && info_)
      info_(text.substr(1), e.line);
    removeEntry(e);
  }
}

AsmList Optimizer::optimize(AsmList program) {
  program_ = std::move(program);
  // The labels that branches target, by text number, when unused labels go.
  std::vector<bool> targeted(options_ & optimize::labels ? texts_.size() : 0, false);
  if (options_ & (optimize::branchToNext | optimize::labels)) removeBranchesToNext(targeted);
  if (options_ & (optimize::labels | optimize::constants)) removeLabelsAndFoldLoads(targeted);
  if (options_ & optimize::registers) {
    const int32_t highest = scanRegisters();
    try {
      allocateRegisters(highest);
    } catch (const OptimizeException&) {
      // Registers ran out (before the allocation renamed any): constants
      // loaded far from their uses are loaded again beside each use, which
      // shortens their live ranges.
      rematerializeConstants();
      int32_t rewrittenHighest = 0;
      for (const Assembler& e : program_)
        if (isInstruction(e))
          rewrittenHighest = std::max({rewrittenHighest, e.instruction.regA, e.instruction.regB, e.instruction.regC});
      allocateRegisters(rewrittenHighest);
    }
  }
  reportMessages();
  return std::move(program_);
}

}  // namespace vexal::awg
