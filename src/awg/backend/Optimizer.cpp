#include "awg/backend/Optimizer.h"

#include "awg/backend/Occupancy.h"
#include "awg/backend/ProgramNode.h"
#include "awg/messages/ErrorMessages.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <set>
#include <utility>

namespace vexal::awg {

using platform::HugePageVector;

namespace {

bool isRemoved(const Assembler& e) { return e.instruction.opcode == opcode::none; }
bool isLabel(const Assembler& e) { return e.instruction.opcode == opcode::label; }
bool isInstruction(const Assembler& e) { return !isRemoved(e) && !isLabel(e); }

void removeEntry(Assembler& e) { e.instruction.opcode = opcode::none; }

bool readsA(const AsmInstruction& i, int32_t reg) { return readsFieldA(opcodeClass(i.opcode)) && i.regA == reg; }
bool writesB(const AsmInstruction& i, int32_t reg) { return writesFieldB(opcodeClass(i.opcode)) && i.regB == reg; }
bool readsC(const AsmInstruction& i, int32_t reg) { return readsFieldC(opcodeClass(i.opcode)) && i.regC == reg; }
bool writesC(const AsmInstruction& i, int32_t reg) { return writesFieldC(opcodeClass(i.opcode)) && i.regC == reg; }
bool writes(const AsmInstruction& i, int32_t reg) { return writesB(i, reg) || writesC(i, reg); }

bool isUnconditionalJump(const AsmInstruction& i) {
  return i.opcode == op::jmp || (i.opcode == op::brz && i.regA == 0);
}

/// A stretch of positions in the program, first and last included.
struct Stretch {
  int64_t first;
  int64_t last;
};

/// The first position in the sorted `v` whose value is not below `value`,
/// searched outwards from `hint`: near the answer this reads a few
/// neighbouring values instead of halving the whole list.
template <typename List, typename T>
size_t lowerBoundNear(const List& v, T value, size_t hint) {
  const size_t n = v.size();
  hint = std::min(hint, n);
  size_t lo = 0, hi = 0;  // the answer is in [lo, hi]
  size_t step = 1;
  if (hint < n && v[hint] < value) {
    lo = hi = hint + 1;
    while (hi < n && v[hi] < value) {
      lo = hi + 1;
      hi = std::min(n, hi + step);
      step *= 2;
    }
  } else {
    lo = hi = hint;
    while (lo > 0 && !(v[lo - 1] < value)) {
      hi = lo - 1;
      lo = lo > step ? lo - step : 0;
      step *= 2;
    }
  }
  return static_cast<size_t>(std::lower_bound(v.begin() + static_cast<std::ptrdiff_t>(lo),
                                              v.begin() + static_cast<std::ptrdiff_t>(hi), value) -
                             v.begin());
}

/// Positions grouped by a small key, each group in the order given: group g
/// is at [first[g], first[g + 1]) of `at`. Made by counting from (key,
/// position) pairs, without a list per key.
struct Groups {
  HugePageVector<uint32_t> first;
  HugePageVector<uint32_t> at;

  Groups(size_t keys, const HugePageVector<std::pair<uint32_t, uint32_t>>& pairs)
      : first(keys + 1, 0),
        at(pairs.size()) {
    for (const auto& [key, position] : pairs) ++first[key + 1];
    for (size_t g = 1; g < first.size(); ++g) first[g] += first[g - 1];
    HugePageVector<uint32_t> next(first.begin(), first.end() - 1);
    for (const auto& [key, position] : pairs) at[next[key]++] = position;
  }
  HugePageVector<uint32_t>::const_iterator begin(size_t g) const { return at.begin() + first[g]; }
  HugePageVector<uint32_t>::const_iterator end(size_t g) const { return at.begin() + first[g + 1]; }
  bool empty(size_t g) const { return first[g] == first[g + 1]; }
};

}  // namespace

Optimizer::Optimizer(const DeviceConstants& constants, const AsmTexts& texts, int64_t options, Report error,
                     Report info, CompileBudget& budget, Counter newRegister, Counter newEntryId)
    : constants_(constants),
      texts_(texts),
      options_(options),
      error_(std::move(error)),
      info_(std::move(info)),
      budget_(budget),
      newRegister_(std::move(newRegister)),
      newEntryId_(std::move(newEntryId)) {}

bool Optimizer::cancelled() const { return budget_.cancelled(); }

namespace {
constexpr size_t fieldA = 0, fieldB = 1, fieldC = 2;
/// No position.
constexpr uint32_t nowhere = std::numeric_limits<uint32_t>::max();
constexpr int64_t unused = -1;
/// What an entry examined costs, in samples copied, for the questions to the cancellation.
constexpr uint64_t entryCost = 16;
}  // namespace

AsmList Optimizer::removeUnreachableCode(AsmList program) {
  if (!(options_ & optimize::unreachable)) return program;
  bool unreachable = false;
  std::vector<bool> targetedSoFar(texts_.size(), false);
  for (size_t k = 0; k < program.size(); ++k) {
    prefetchAhead(program, k);
    Assembler& e = program[k];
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
      e.node = nullptr;
    }
  }
  return program;
}

// A long program's list is larger than the caches: each walk over its 64-byte
// entries costs a read from memory. It is read once into these 24-byte cells,
// the passes between work on them, and it is written once at the end.
struct Optimizer::Cell {
  int32_t opcode;
  std::array<int32_t, 3> reg;  // fields A, B and C
  uint32_t label;
  OperandClass operandClass;
  bool keep : 1;
  bool firstImmediateZero : 1;
  bool onlyImmediateZero : 1;
  /// Whether a pass changed the cell: the write at the end leaves the
  /// entries of the others unread.
  bool changed : 1;

  explicit Cell(const Assembler& e)
      : opcode(e.instruction.opcode),
        reg{e.instruction.regA, e.instruction.regB, e.instruction.regC},
        label(e.instruction.label.value),
        operandClass(opcodeClass(e.instruction.opcode)),
        keep(e.keep),
        firstImmediateZero(!e.instruction.immediates.empty() && e.instruction.immediates[0] == 0),
        onlyImmediateZero(e.instruction.immediates.size() == 1 && e.instruction.immediates[0] == 0),
        changed(false) {
    static_assert(sizeof(Cell) == 24, "a cell is three eighths of a program entry");
  }

  void remove() {
    opcode = opcode::none;
    changed = true;
  }
  void removeLabel() {
    remove();
    label = 0;
  }
  void set(size_t field, int32_t r) {
    reg[field] = r;
    changed = true;
  }
  bool removed() const { return opcode == opcode::none; }
  bool isLabel() const { return opcode == opcode::label; }
  bool isInstruction() const { return !removed() && !isLabel(); }
  bool readsA(int32_t r) const { return readsFieldA(operandClass) && reg[fieldA] == r; }
  bool writesB(int32_t r) const { return writesFieldB(operandClass) && reg[fieldB] == r; }
  /// The label named once a branch to a merged label goes to the first of its run.
  uint32_t labelAfter(const std::vector<uint32_t>& mergedInto) const {
    if (!mergedInto.empty() && isBranch(opcode))
      if (const uint32_t head = mergedInto[label]; head != 0) return head;
    return label;
  }

  /// Calls `f(r)` for each register (above R0) the instruction names, once
  /// when it names one in two fields.
  template <typename F>
  void forEachRegister(F f) const {
    for (size_t field = 0; field < 3; ++field) {
      const int32_t r = reg[field];
      if (r <= 0 || (field > fieldA && r == reg[fieldA]) || (field == fieldC && r == reg[fieldB])) continue;
      f(r);
    }
  }
  /// Whether the instruction counts as reading and as writing `r` for the
  /// register scan: a branch on it, or naming it in field C, counts as both.
  std::pair<bool, bool> readWrite(int32_t r) const {
    if ((isBranch(opcode) && reg[fieldA] == r) || reg[fieldC] == r) return {true, true};
    return {readsA(r), writesB(r)};
  }
};

struct Optimizer::Uses {
  uint32_t reads = 0;
  uint32_t writes = 0;
  /// The last instruction that reads the register.
  uint32_t lastRead = 0;
};

struct Optimizer::Liveness {
  /// By register: the first and last instruction that names it.
  HugePageVector<Stretch> stretchOf;
  HugePageVector<size_t> labelPositions;
  HugePageVector<uint32_t> labelTexts;
  /// (text, position) of the instructions that name a text.
  HugePageVector<std::pair<uint32_t, uint32_t>> textPairs;

  explicit Liveness(size_t registers) : stretchOf(registers, Stretch{unused, unused}) {}

  /// Entry `k` as the allocation finds it, naming `label`.
  void note(size_t k, const Cell& c, uint32_t label) {
    if (c.isLabel()) {
      labelPositions.push_back(k);
      labelTexts.push_back(label);
      return;
    }
    if (c.removed()) return;
    if (label != 0) textPairs.emplace_back(label, static_cast<uint32_t>(k));
    for (size_t field : {fieldB, fieldA, fieldC}) {
      const int32_t r = c.reg[field];
      if (r <= 0 || static_cast<size_t>(r) >= stretchOf.size()) continue;
      Stretch& stretch = stretchOf[static_cast<size_t>(r)];
      if (stretch.first == unused) stretch.first = static_cast<int64_t>(k);
      stretch.last = static_cast<int64_t>(k);
    }
  }
};

int32_t Optimizer::gather(Cells& cells, std::vector<bool>& targeted, HugePageVector<uint32_t>& labelsAt,
                          HugePageVector<Uses>& uses) const {
  const bool branches = options_ & (optimize::branchToNext | optimize::labels);
  const bool removeToNext = options_ & optimize::branchToNext;
  const bool mark = !targeted.empty();
  const bool fold = options_ & optimize::constants;
  const bool registers = options_ & optimize::registers;
  // The register scan asks whether the instructions after a write read or
  // write its register again: the counts of the whole program, from which
  // the scan takes each instruction's own as it passes it.
  const bool count = registers && fold;
  const size_t size = program_.size();
  cells.reserve(size);
  int32_t named = 0;
  bool foldedAbove = false;
  for (size_t k = 0; k < size; ++k) {
    prefetchAhead(program_, k);
    Cell c(program_[k]);
    if (foldedAbove) {
      c.set(fieldA, 0);
      foldedAbove = false;
    }
    if (branches && isBranch(c.opcode)) {
      // A branch goes when only labels (or removed entries) separate it from
      // its own label; anything else between, a message marker too, keeps it.
      if (removeToNext && !c.keep) {
        for (size_t j = k + 1; j < size; ++j) {
          const AsmInstruction& next = program_[j].instruction;
          if (next.opcode == opcode::none) continue;
          if (next.opcode != opcode::label) break;
          if (next.label.value == c.label) {
            c.remove();
            break;
          }
        }
      }
      if (mark && isBranch(c.opcode)) targeted[c.label] = true;
    }
    if (fold && k + 1 < size && c.opcode == op::addi && !c.keep && c.reg[fieldA] == 0 && c.onlyImmediateZero) {
      const AsmInstruction& upper = program_[k + 1].instruction;
      if (upper.opcode == op::addiu && upper.regA == c.reg[fieldB] && upper.regB == c.reg[fieldB]) {
        c.remove();
        foldedAbove = true;
      }
    }
    if (mark && c.isLabel()) labelsAt.push_back(static_cast<uint32_t>(k));
    if (registers && c.isInstruction()) {
      named = std::max({named, c.reg[fieldA], c.reg[fieldB], c.reg[fieldC]});
      if (count)
        c.forEachRegister([&](int32_t r) {
          const auto index = static_cast<size_t>(r);
          if (index >= uses.size()) uses.resize(std::max(index + 1, 2 * uses.size()));
          const auto [read, written] = c.readWrite(r);
          uses[index].reads += read;
          uses[index].writes += written;
          if (read) uses[index].lastRead = static_cast<uint32_t>(k);
        });
    }
    cells.push_back(c);
  }
  return named;
}

std::vector<uint32_t> Optimizer::removeLabels(Cells& cells, const std::vector<bool>& targeted,
                                              const HugePageVector<uint32_t>& labelsAt) const {
  // A label no branch targets goes; of a run of adjacent labels that stay,
  // the first takes the branches to the others. Any other entry between two
  // labels, a removed one too, ends a run.
  std::vector<uint32_t> mergedInto;
  uint32_t runHead = 0;
  uint32_t previous = nowhere;
  for (uint32_t k : labelsAt) {
    Cell& c = cells[k];
    if (previous == nowhere || k != previous + 1) runHead = 0;
    previous = k;
    if (!targeted[c.label]) {
      c.removeLabel();
      runHead = 0;
      continue;
    }
    if (runHead == 0) {
      runHead = c.label;
      continue;
    }
    if (mergedInto.empty()) mergedInto.resize(texts_.size());
    mergedInto[c.label] = runHead;
    c.removeLabel();
  }
  return mergedInto;
}

int32_t Optimizer::scanRegisters(Cells& cells, const std::vector<uint32_t>& mergedInto, HugePageVector<Uses>& uses,
                                 Liveness& live) const {
  int32_t highest = 0;
  const bool examineWrites = options_ & optimize::constants;
  std::vector<bool> examined(live.stretchOf.size(), false);
  bool stopped = false;
  // The scan changes only the instruction it examines and a copy that follows
  // it with nothing but removed entries between, so every instruction after
  // the one examined is still as gathered: `uses` counts theirs, taking out
  // each instruction as the scan reaches it or removes it.
  auto takeOut = [&uses](const Cell& c) {
    c.forEachRegister([&](int32_t r) {
      const auto [read, written] = c.readWrite(r);
      uses[static_cast<size_t>(r)].reads -= read;
      uses[static_cast<size_t>(r)].writes -= written;
    });
  };
  // Examines the first write of each register: a write nothing after it
  // reads goes; a write whose only later reader is a copy right after it,
  // with no later write, writes the copy's register instead.
  auto examine = [&](size_t k) {
    Cell& entry = cells[k];
    if (!entry.isInstruction()) return;
    highest = std::max({highest, entry.reg[fieldA], entry.reg[fieldB], entry.reg[fieldC]});
    if (!examineWrites) return;
    takeOut(entry);
    if (!writesFieldB(entry.operandClass)) return;
    const int32_t r = entry.reg[fieldB] > 0 ? entry.reg[fieldB] : entry.reg[fieldC];
    if (r <= 0 || examined[static_cast<size_t>(r)]) return;
    examined[static_cast<size_t>(r)] = true;
    const Uses& later = uses[static_cast<size_t>(r)];
    if (later.reads == 0) {
      entry.remove();
      entry.set(fieldB, -1);
      return;
    }
    if (later.writes != 0 || later.reads != 1) return;
    size_t n = k + 1;
    while (n < cells.size() && cells[n].removed()) ++n;
    if (n >= cells.size()) return;
    Cell& copy = cells[n];
    // The copy must be the register's only reader: its other readers would
    // lose the value when the write moves into the copy's register.
    if (copy.opcode == op::addi && copy.firstImmediateZero && copy.reg[fieldA] == entry.reg[fieldB] &&
        later.lastRead == n) {
      entry.set(fieldB, copy.reg[fieldB]);
      takeOut(copy);
      copy.remove();
    }
  };
  // An entry is final once the scan has passed it.
  for (size_t k = 0; k < cells.size(); ++k) {
    if (!stopped && budget_.cancelledAt(k, entryCost)) stopped = true;
    if (!stopped) examine(k);
    live.note(k, cells[k], cells[k].labelAfter(mergedInto));
  }
  return highest;
}

std::vector<int32_t> Optimizer::allocateRegisters(Liveness& live, int32_t highest) const {
  if (highest <= 0) return {};
  const size_t count = static_cast<size_t>(highest) + 1;
  HugePageVector<Stretch>& stretchOf = live.stretchOf;
  const HugePageVector<size_t>& labelPositions = live.labelPositions;
  const HugePageVector<uint32_t>& labelTexts = live.labelTexts;
  const Groups naming(texts_.size(), live.textPairs);
  live.textPairs = {};

  // A register live across a label stays allocated up to the jump to that label.
  size_t near = 0;
  for (int32_t reg = 1; reg <= highest; ++reg) {
    Stretch& stretch = stretchOf[static_cast<size_t>(reg)];
    if (stretch.first == unused) continue;
    const int64_t first = stretch.first, last = stretch.last;
    near = lowerBoundNear(labelPositions, static_cast<size_t>(first), near);
    auto from = labelPositions.begin() + static_cast<std::ptrdiff_t>(near);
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
  // The registers still to place, in register order, each with its stretch:
  // every register pass reads them one after the other.
  struct Candidate {
    int32_t reg;
    uint32_t first;
    uint32_t last;
  };
  HugePageVector<Candidate> pending, stillPending;
  size_t positions = 0;
  for (int32_t reg = 1; reg <= highest; ++reg)
    if (const Stretch& s = stretchOf[static_cast<size_t>(reg)]; s.first != unused) {
      pending.push_back({reg, static_cast<uint32_t>(s.first), static_cast<uint32_t>(s.last)});
      positions = std::max(positions, static_cast<size_t>(s.last) + 1);
    }
  std::vector<int32_t> renamedTo(count, 0);
  // One occupancy, cleared for each register pass.
  Occupancy occupied(positions);
  // Once every register is placed, the passes left have nothing to do.
  for (int32_t w = 1; w <= highest && !pending.empty(); ++w) {
    if (cancelled()) break;
    auto own = std::lower_bound(pending.begin(), pending.end(), w,
                                [](const Candidate& c, int32_t reg) { return c.reg < reg; });
    const bool hasUses = own != pending.end() && own->reg == w;
    if (hasUses && w >= registerLimit) fail(stretchOf[w].first);
    occupied.clear();
    if (hasUses) {
      occupied.take(own->first, own->last);
      pending.erase(own);
    }
    stillPending.clear();
    for (const Candidate& x : pending) {
      if (x.reg <= w) {
        stillPending.push_back(x);
        continue;
      }
      if (w >= registerLimit) fail(hasUses ? stretchOf[w].first : x.first);
      if (!occupied.take(x.first, x.last)) {
        stillPending.push_back(x);
        continue;
      }
      renamedTo[static_cast<size_t>(x.reg)] = w;
    }
    std::swap(pending, stillPending);
  }
  return renamedTo;
}

void Optimizer::writeBack(const Cells& cells, const std::vector<uint32_t>& mergedInto,
                          const std::vector<int32_t>& renamedTo, int32_t highest, bool report) {
  const bool changes = !cells.empty();
  for (size_t k = 0; k < program_.size(); ++k) {
    if (changes) {
      prefetchAhead<true>(program_, k);
      const Cell& c = cells[k];
      std::array<int32_t, 3> reg = c.reg;
      if (c.isInstruction() && !renamedTo.empty())
        for (int32_t& r : reg)
          if (r > 0 && r <= highest && renamedTo[static_cast<size_t>(r)] != 0) r = renamedTo[static_cast<size_t>(r)];
      const uint32_t label = c.labelAfter(mergedInto);
      // An entry that stays as it was gathered is not read again; of the
      // others only what changed is stored.
      if (c.changed || reg != c.reg || label != c.label) {
        AsmInstruction& i = program_[k].instruction;
        if (i.opcode != c.opcode) i.opcode = c.opcode;
        if (i.regA != reg[fieldA]) i.regA = reg[fieldA];
        if (i.regB != reg[fieldB]) i.regB = reg[fieldB];
        if (i.regC != reg[fieldC]) i.regC = reg[fieldC];
        if (i.label.value != label) i.label = TextId(label);
      }
      if (c.opcode != opcode::messageMarker) continue;
    }
    Assembler& e = program_[k];
    if (!report || e.instruction.opcode != opcode::messageMarker) continue;
    const std::string& text = texts_.text(e.instruction.label);
    if (!text.empty() && text[0] == 'e' && error_)
      error_(text.substr(1), e.line);
    else if (!text.empty() && text[0] == 'i' && info_)
      info_(text.substr(1), e.line);
    removeEntry(e);
  }
}

/// What the rematerialisation knows of the program: which instructions write
/// and which read each register, found in one pass, and the copies of loads
/// it decided to insert. The copies go in only at the end, in one pass, so
/// that positions stay those of the list being walked; the distance between a
/// load and a use counts the copies decided between them so far, as if they
/// were in.
struct Optimizer::Rematerialization {
  /// How many instructions write each register.
  HugePageVector<uint32_t> writers;
  /// The positions of the instructions that read each register without writing it.
  Groups readers;
  /// How many copies go in front of each position.
  HugePageVector<uint32_t> copiesBefore;
  /// The copies with the position they go in front of, in the order they were made.
  std::vector<std::pair<uint32_t, Assembler>, HugePageAllocator<std::pair<uint32_t, Assembler>>> copies;

  Rematerialization(const AsmList& program, size_t registers)
      : writers(registers, 0),
        readers(registers, readPairs(program)),
        copiesBefore(program.size(), 0) {
    // At most two copies per read; memory reserved and never written costs nothing.
    copies.reserve(2 * readers.at.size());
    for (const Assembler& e : program) {
      if (!isInstruction(e)) continue;
      const AsmInstruction& i = e.instruction;
      if (i.regB > 0 && writes(i, i.regB)) ++writers[static_cast<size_t>(i.regB)];
      if (i.regC > 0 && i.regC != i.regB && writes(i, i.regC)) ++writers[static_cast<size_t>(i.regC)];
    }
  }

  /// (register, position) of every instruction that reads a register without writing it.
  static HugePageVector<std::pair<uint32_t, uint32_t>> readPairs(const AsmList& program) {
    HugePageVector<std::pair<uint32_t, uint32_t>> pairs;
    for (size_t k = 0; k < program.size(); ++k) {
      if (!isInstruction(program[k])) continue;
      const AsmInstruction& i = program[k].instruction;
      auto add = [&](int32_t r) {
        if (r > 0 && (readsA(i, r) || readsC(i, r)) && !writes(i, r))
          pairs.emplace_back(static_cast<uint32_t>(r), static_cast<uint32_t>(k));
      };
      add(i.regA);
      if (i.regC != i.regA) add(i.regC);
    }
    return pairs;
  }

  /// How far `to` lies from `from` once the copies decided so far are in.
  int64_t distance(size_t from, size_t to) const {
    const size_t low = std::min(from, to), high = std::max(from, to);
    auto d = static_cast<int64_t>(high - low);
    for (size_t p = low + 1; p <= high; ++p) d += copiesBefore[p];
    return to >= from ? d : -d;
  }
};

void Optimizer::rematerializeConstant(Rematerialization& remat, int32_t reg, size_t load, bool hasCompletion) {
  // A use closer than this to the load keeps reading the loaded register;
  // every other use gets a load of its own in front of it.
  constexpr int64_t near = 11;
  const size_t completion = load + 1;
  std::vector<size_t> farUses;
  bool anyNear = false;
  const auto r = static_cast<size_t>(reg);
  for (auto it = remat.readers.begin(r); it != remat.readers.end(r); ++it) {
    const size_t k = *it;
    if (k == load || (hasCompletion && k == completion)) continue;
    // Copies only move entries apart: a use this far away in the list as it
    // stands is far in any case.
    const size_t apart = k > load ? k - load : load - k;
    if (apart < static_cast<size_t>(near) && std::abs(remat.distance(load, k)) < near)
      anyNear = true;
    else
      farUses.push_back(k);
  }
  const bool removedLoad = isRemoved(program_[load]);
  // From the last use back. A constant read all over a long program (a
  // waveform's address) has uses further apart than the caches hold: their
  // entries are asked for a few uses ahead.
  constexpr size_t ahead = 8;
  for (size_t u = farUses.size(); u-- > 0;) {
    if (u >= ahead) {
      __builtin_prefetch(&program_[farUses[u - ahead]], 1);
      __builtin_prefetch(&remat.copiesBefore[farUses[u - ahead]], 1);
    }
    const size_t use = farUses[u];
    const int32_t fresh = newRegister_();
    auto copyOf = [&](const Assembler& original) {
      Assembler c;
      c.id = newEntryId_();
      c.instruction = original.instruction;
      c.line = program_[use].line;
      c.instruction.regB = fresh;
      return c;
    };
    remat.copies.emplace_back(static_cast<uint32_t>(use), copyOf(program_[load]));
    if (hasCompletion) {
      Assembler upper = copyOf(program_[completion]);
      upper.instruction.regA = removedLoad ? 0 : fresh;
      remat.copies.emplace_back(static_cast<uint32_t>(use), std::move(upper));
    }
    remat.copiesBefore[use] += hasCompletion ? 2 : 1;
    AsmInstruction& i = program_[use].instruction;
    if (i.regA == reg) i.regA = fresh;
    if (i.regC == reg) i.regC = fresh;
  }
  if (!anyNear) {
    removeEntry(program_[load]);
    if (hasCompletion) removeEntry(program_[completion]);
  }
}

void Optimizer::rematerializeConstants() {
  // Each candidate is handled once, in program order. Handling one changes
  // no candidate before it and no writer of another register: the walk goes
  // on after it, and the copies it makes (loads of fresh registers, each read
  // only by the use right behind it) need no handling of their own.
  int32_t highest = 0;
  for (const Assembler& e : program_)
    if (isInstruction(e)) highest = std::max({highest, e.instruction.regA, e.instruction.regB, e.instruction.regC});
  const size_t registers = static_cast<size_t>(highest) + 1;
  Rematerialization remat(program_, registers);
  std::vector<bool> handled(registers, false);
  for (size_t k = 0; k < program_.size(); ++k) {
    const Assembler& e = program_[k];
    const AsmInstruction& i = e.instruction;
    const bool removed = isRemoved(e);
    if ((i.opcode != op::addi && !removed) || i.regA != 0 || i.regB <= 0) continue;
    const int32_t reg = i.regB;
    const auto r = static_cast<size_t>(reg);
    if (r >= registers || handled[r]) continue;
    bool hasCompletion = false;
    if (k + 1 < program_.size()) {
      const AsmInstruction& next = program_[k + 1].instruction;
      hasCompletion = next.opcode == op::addiu && next.regB == reg && next.regA == (removed ? 0 : reg);
    }
    if (removed && !hasCompletion) continue;
    handled[r] = true;
    uint32_t own = isInstruction(e) && writes(i, reg) ? 1 : 0;
    if (hasCompletion && isInstruction(program_[k + 1]) && writes(program_[k + 1].instruction, reg)) ++own;
    if (remat.writers[r] > own) continue;
    rematerializeConstant(remat, reg, k, hasCompletion);
  }
  if (remat.copies.empty()) return;
  // The copies go in front of their uses, in the order they were made: their
  // numbers are put in that order by counting (copiesBefore holds the count of
  // each position), without sorting the copies themselves.
  HugePageVector<uint32_t>& next = remat.copiesBefore;
  uint32_t sum = 0;
  for (uint32_t& n : next) sum += std::exchange(n, sum);
  HugePageVector<uint32_t> order(remat.copies.size());
  for (uint32_t c = 0; c < remat.copies.size(); ++c) order[next[remat.copies[c].first]++] = c;
  // `next` now holds where the copies of each position end in `order`. The
  // copies lie in the order they were made, use by use from the last back:
  // each is asked for a few copies ahead of its turn.
  constexpr size_t ahead = 8;
  AsmList rewritten;
  rewritten.reserve(program_.size() + remat.copies.size());
  size_t copy = 0;
  for (size_t k = 0; k < program_.size(); ++k) {
    for (; copy < next[k]; ++copy) {
      if (copy + ahead < order.size()) __builtin_prefetch(&remat.copies[order[copy + ahead]]);
      rewritten.push_back(std::move(remat.copies[order[copy]].second));
    }
    rewritten.push_back(std::move(program_[k]));
  }
  program_ = std::move(rewritten);
}

AsmList Optimizer::optimize(AsmList program) {
  program_ = std::move(program);
  Cells cells;
  std::vector<uint32_t> mergedInto;
  std::vector<int32_t> renamedTo;
  int32_t highest = 0;
  if (options_ & (optimize::branchToNext | optimize::labels | optimize::constants | optimize::registers)) {
    // The labels that branches target, by text number, when unused labels go.
    std::vector<bool> targeted(options_ & optimize::labels ? texts_.size() : 0, false);
    HugePageVector<uint32_t> labelsAt;
    HugePageVector<Uses> uses;
    const int32_t named = gather(cells, targeted, labelsAt, uses);
    if (!targeted.empty()) mergedInto = removeLabels(cells, targeted, labelsAt);
    if (options_ & optimize::registers) {
      Liveness live(static_cast<size_t>(named) + 1);
      highest = scanRegisters(cells, mergedInto, uses, live);
      try {
        renamedTo = allocateRegisters(live, highest);
      } catch (const OptimizeException&) {
        // Registers ran out (before the allocation renamed any): constants
        // loaded far from their uses are loaded again beside each use, which
        // shortens their live ranges.
        writeBack(cells, mergedInto, {}, 0, false);
        mergedInto = {};
        rematerializeConstants();
        highest = 0;
        for (const Assembler& e : program_)
          if (isInstruction(e))
            highest = std::max({highest, e.instruction.regA, e.instruction.regB, e.instruction.regC});
        cells.clear();
        cells.reserve(program_.size());
        Liveness rewritten(static_cast<size_t>(highest) + 1);
        for (size_t k = 0; k < program_.size(); ++k) {
          cells.emplace_back(program_[k]);
          rewritten.note(k, cells.back(), cells.back().label);
        }
        renamedTo = allocateRegisters(rewritten, highest);
      }
    }
  }
  writeBack(cells, mergedInto, renamedTo, highest, true);
  return std::move(program_);
}

}  // namespace vexal::awg
