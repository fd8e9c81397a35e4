// Load placement, code: the prefetch, play, configuration and synchronisation
// instructions of the placed node tree.
#include "awg/backend/Prefetch.h"

#include "awg/messages/ErrorMessages.h"
#include "awg/support/AwgCompilerError.h"
#include "awg/waveforms/Waveform.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <unordered_map>

namespace vexal::awg {

/// The instructions made for the entries of one list, kept in the order they
/// were made with the position of the entry each goes before, until the list
/// is rebuilt in one pass: inserting stays linear in the list's length, and a
/// long list costs no container per entry.
struct Prefetch::Emission {
  static constexpr uint32_t absent = UINT32_MAX;

  AsmList& entries;
  /// Position of the first entry of each id: in a table over the ids from 0
  /// up to a bound that the list's length sets (the ids an entry list is
  /// numbered with), and in `sparseIndex` for any other id.
  std::vector<uint32_t> denseIndex;
  std::unordered_map<int32_t, size_t> sparseIndex;
  AsmList added;
  std::vector<uint32_t> addedBefore;
  size_t current = 0;
  /// Whether any node was passed (`current` then holds the last one's entry).
  bool visited = false;
  int32_t tag = -1;

  /// Indexes the list, from the back, so that the first entry of an id is
  /// the one that stays.
  explicit Emission(AsmList& list) : entries(list) {
    const size_t length = list.size();
    const int64_t bound = 4 * static_cast<int64_t>(length) + 4096;
    // Ids run about as far as the list is long: one table of that size is
    // mostly all there is to make, rather than doubling it up to there.
    denseIndex.assign(length + length / 4, absent);
    for (size_t k = length; k-- > 0;) {
      const int32_t id = list[k].id;
      if (id < 0 || id >= bound) {
        sparseIndex[id] = k;
        continue;
      }
      if (static_cast<size_t>(id) >= denseIndex.size())
        denseIndex.resize(std::max(static_cast<size_t>(id) + 1, 2 * denseIndex.size()), absent);
      denseIndex[static_cast<size_t>(id)] = static_cast<uint32_t>(k);
    }
  }
  /// Position of the first entry with the id; false when there is none.
  bool find(int32_t id, size_t& position) const {
    if (id >= 0 && static_cast<size_t>(id) < denseIndex.size() && denseIndex[static_cast<size_t>(id)] != absent) {
      position = denseIndex[static_cast<size_t>(id)];
      return true;
    }
    auto found = sparseIndex.find(id);
    if (found == sparseIndex.end()) return false;
    position = found->second;
    return true;
  }
  void add(Assembler a) {
    a.tag = tag;
    added.push_back(std::move(a));
    addedBefore.push_back(static_cast<uint32_t>(current));
  }
  void add(AsmList list) {
    for (auto& a : list) add(std::move(a));
  }
};

namespace {

constexpr uint32_t defaultConfigWord = 0x4fffc0;
/// Immediates inside this range fit one instruction (the emitters split the rest).
bool fitsOneInstruction(int64_t v) { return v >= -524287 && v <= 524286; }

}  // namespace

bool Prefetch::syncNeeded() const { return !config_.directMemory && !allFit_ && multiCore(); }

uint32_t Prefetch::clampFetchLength(uint32_t n) const {
  constexpr uint32_t fieldLimit = 0xfffff;
  if (!config_.directMemory) return std::min(n, fieldLimit);
  const uint32_t page = constants_.cachePageSize;
  if (config_.fifoPlayMode) {
    const uint32_t limit = std::min(page * constants_.maxFifoWavePages, fieldLimit);
    const uint32_t clamped = std::min(limit, n);
    return page ? (clamped + page - 1) / page * page : clamped;
  }
  return std::min(std::min(constants_.maxWavePages * page, fieldLimit), n);
}

AsmList Prefetch::generateAsm(AsmList entries) {
  Emission out(entries);
  // Unless one word serves every play, the default configuration word comes
  // first of all: made first of the instructions that go in front of the
  // first entry, it goes in with them.
  if (!samePlayConfig_) {
    commands_.setCurrentLine(0);
    out.add(commands_.cwvf(static_cast<int>(defaultConfigWord)));
  }
  emitChain(out, root_);
  // What follows is made on the source line of the last node passed, as if
  // every node had set its own.
  if (out.visited) commands_.setCurrentLine(entries[out.current].line);
  if (out.added.empty()) return entries;
  // The made instructions in the order of the entries they go before, those
  // for the same entry in the order they were made. The walk makes them in
  // list order but where its paths cross the list's: only then are they
  // sorted, by their own positions, and no table spans the whole list.
  std::vector<uint32_t> order;
  const bool inListOrder = std::is_sorted(out.addedBefore.begin(), out.addedBefore.end());
  if (!inListOrder) {
    order.resize(out.added.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&out](uint32_t a, uint32_t b) { return out.addedBefore[a] < out.addedBefore[b]; });
  }
  auto addedAt = [&order, inListOrder](size_t rank) { return inListOrder ? rank : size_t{order[rank]}; };
  // Rebuilt in place from the back: every entry moves only towards the end,
  // those in front of the first made instruction not at all, and a list with
  // room to spare is not copied.
  const size_t original = entries.size();
  const size_t total = original + out.added.size();
  entries.resize(total);
  size_t write = total;
  auto place = [&entries, &write](Assembler& entry) {
    if (&entries[--write] != &entry) entries[write] = std::move(entry);
  };
  size_t rank = out.added.size();
  for (size_t k = original; rank > 0 && k-- > 0;) {
    place(entries[k]);
    while (rank > 0 && out.addedBefore[addedAt(rank - 1)] == k) place(out.added[addedAt(--rank)]);
  }
  while (rank > 0) place(out.added[addedAt(--rank)]);  // an empty list: the configuration word alone
  return entries;
}

uint32_t Prefetch::getChannelMask() const {
  uint32_t mask = 0;
  for (const auto& c : emittedConfigs_) mask |= ~static_cast<uint32_t>(c.outputMask);
  return mask;
}

bool Prefetch::anyChannelFlagSet() const {
  for (const auto& c : emittedConfigs_)
    if (c.outputFlag) return true;
  return false;
}

void Prefetch::emitChain(Emission& out, NodePtr node) {
  // Along the links that hold the nodes: emission changes no link.
  for (const NodePtr* s = &node; *s; s = &(*s)->next) {
    emitNode(out, *s);
    if (cancelled()) return;
  }
}

void Prefetch::emitConfigWord(Emission& out, const PlayConfig& config, int32_t defaultRate) {
  const uint32_t word = playConfigWord(config, defaultRate);
  if (word < 0x1000000) {
    out.add(commands_.cwvf(static_cast<int>(word)));
    return;
  }
  const int32_t t = newRegister_();
  out.add(commands_.addi(t, 0, static_cast<int>(word)));
  out.add(commands_.cwvfr(t));
}

void Prefetch::emitWave(Emission& out, int32_t reg, uint32_t length, bool indexed) {
  auto wave = [&](int32_t lengthRegister, uint32_t immediate) {
    return indexed ? commands_.wvfi(reg, lengthRegister, static_cast<int>(immediate))
                   : commands_.wvf(reg, lengthRegister, static_cast<int>(immediate));
  };
  if (length < 0x100000) {
    out.add(wave(0, length));
    return;
  }
  const int32_t l = newRegister_();
  out.add(commands_.addi(l, 0, static_cast<int>(length)));
  out.add(wave(l, 0));
}

void Prefetch::emitWaveRegisterLength(Emission& out, int32_t reg, int32_t lengthRegister, bool indexed) {
  const int32_t l = newRegister_();
  out.add(commands_.addi(l, lengthRegister, 0));
  out.add(commands_.ssl(l));
  out.add(indexed ? commands_.wvfi(reg, l, 0) : commands_.wvf(reg, l, 0));
}

int32_t Prefetch::emitIndexedAddress(Emission& out, int32_t indexRegister, int32_t base, unsigned channels,
                                     bool toNewRegister) {
  const int32_t k = newRegister_();
  out.add(commands_.addi(k, indexRegister, 0));
  for (unsigned c = 0; c < channels; ++c) out.add(commands_.ssl(k));
  if (toNewRegister) {
    out.add(commands_.addr(k, base));
    return k;
  }
  out.add(commands_.addr(base, k));
  return base;
}

void Prefetch::emitNode(Emission& out, NodePtr node) {
  prefetchNodesAfter(node);
  if (!out.find(node->asmID, out.current)) throw AwgCompilerError(ErrorMessages::get(157));
  out.visited = true;
  ProgramNode& n = *node;
  switch (n.kind) {
  case nodeBranch:
    for (const auto& a : n.branches)
      if (a) emitChain(out, a);
    return;
  case nodeLoop:
    if (n.body) emitChain(out, n.body);
    return;
  case nodeSetVar:
  case nodeRate:
  case nodeLock:
  case nodeUnlock:
  case nodeSetPrecomp: return;  // no instructions of their own: their entry need not be read
  default: break;
  }
  const Assembler& anchor = out.entries[out.current];
  out.tag = anchor.tag;
  commands_.setCurrentLine(anchor.line);
  switch (n.kind) {
  case nodeLoad:
    if (n.waveform)
      emitLoad(out, n);
    else if (samePlayConfig_ && firstPlay_) {
      firstPlayConfig_ = firstPlay_->playConfig();
      emittedConfigs_.push_back(firstPlayConfig_);
      emitConfigWord(out, firstPlayConfig_, n.globalRate);
    }
    break;
  case nodePlay: emitPlay(out, n); break;
  case nodeTable: emitTable(out, n); break;
  case nodeSyncHollen:
    if (config_.coreCount >= 2) {
      const int32_t a = newRegister_(), b = newRegister_();
      out.add(commands_.coreSync(a, b, config_.coreIndex == 0));
    }
    break;
  case nodeWtrig:
    if (config_.coreCount != 0) out.add(commands_.wtrigi(n.wtrigValue));
    break;
  case nodeDummyPlay:
    if (syncNeeded()) out.add(commands_.clearUserRegister110());
    break;
  case nodeSyncIstrov:
    if (multiCore()) out.add(commands_.clearUserRegister110());
    break;
  case nodePlainLoad:
    if (n.waveform) emitPlainLoad(out, n);
    break;
  default: break;
  }
}

void Prefetch::emitLoad(Emission& out, ProgramNode& n) {
  const auto& p = n.placed().cachePointer;
  if (!p || p->size == 0) return;
  LoadPlacement& own = n.placing();
  const Waveform& w = *n.waveform;
  const bool direct = config_.directMemory;
  if (own.addressRegister < 0) own.addressRegister = newRegister_();
  out.add(commands_.addi(own.addressRegister, 0, static_cast<int>(w.address)));
  if (!direct && n.next) out.add(commands_.addi(own.cacheRegister, 0, static_cast<int>(p->position)));
  const uint32_t size = p->size;
  if (n.indexRegister < 1) {
    if (!direct) {
      if (p->parts < 2 && size == constants_.cacheSize) {
        const uint32_t h = size / 2;
        out.add(commands_.prf(own.cacheRegister, own.addressRegister, static_cast<int>(h)));
        const int32_t c2 = newRegister_(), a2 = newRegister_();
        out.add(commands_.addi(c2, own.cacheRegister, static_cast<int>(h)));
        out.add(commands_.addi(a2, own.addressRegister, static_cast<int>(h)));
        out.add(commands_.wprf());
        out.add(commands_.prf(c2, a2, static_cast<int>(h)));
      } else if (p->parts < 2) {
        out.add(commands_.prf(own.cacheRegister, own.addressRegister, static_cast<int>(size)));
      } else {
        out.add(commands_.prf(own.cacheRegister, own.addressRegister, static_cast<int>(size / 2)));
      }
    } else if (own.preloadFlag) {
      out.add(commands_.prf(0, own.addressRegister, static_cast<int>(clampFetchLength(size))));
    }
  } else {
    if (p->parts > 1) out.add(commands_.wwvf());
    emitIndexedAddress(out, n.indexRegister, own.addressRegister, w.signal.channels, false);
    if (size > 4095) {
      out.add(commands_.prf(own.cacheRegister, own.addressRegister, static_cast<int>(clampFetchLength(size / 2))));
    } else {
      out.add(commands_.wwvf());
      out.add(commands_.prf(own.cacheRegister, own.addressRegister, static_cast<int>(clampFetchLength(size))));
    }
  }
  if (!direct) out.add(commands_.wprf());
}

void Prefetch::emitPlay(Emission& out, ProgramNode& n) {
  const LoadPlacement& own = n.placed();
  NodePtr load = n.lockLoad();
  const bool allocated = load && load->placed().cachePointer;
  if (!allocated && !n.noWaveform) return;
  if (syncNeeded()) out.add(commands_.clearUserRegister110());
  if (!samePlayConfig_ && configChanged(n)) {
    emittedConfigs_.push_back(n.playConfig());
    emitConfigWord(out, n.playConfig(), n.globalRate);
  }
  const bool direct = config_.directMemory;
  if (allocated && load->placed().cachePointer->size > 0) {
    const CachePointer& p = *load->placed().cachePointer;
    if (!direct && p.parts >= 2) {
      emitSplitPlay(out, n, *load);
      return;
    }
    const Waveform& w = *n.waveform;
    const unsigned channels = w.signal.channels;
    int32_t r;
    uint32_t length;
    if (n.indexRegister < 1) {
      r = direct ? own.addressRegister : own.cacheRegister;
      length = direct ? w.getMemorySize() : w.getMemorySize() / static_cast<uint32_t>(own.parts);
    } else if (allFit_) {
      r = emitIndexedAddress(out, n.indexRegister, direct ? own.addressRegister : own.cacheRegister, channels, true);
      length = channels * static_cast<uint32_t>(n.playLength) * 2;
    } else {
      r = own.cacheRegister;
      length = channels * static_cast<uint32_t>(n.playLength) * (p.size < 4096 ? 2 : 1);
    }
    if (config_.deviceType == DeviceType::DORVIK || length != constants_.cacheSize) {
      emitWave(out, r, length, n.indexed);
    } else {
      emitWave(out, r, length / 2, n.indexed);
      const int32_t o = newRegister_();
      out.add(commands_.addi(o, r, static_cast<int>(length / 2)));
      emitWave(out, o, length / 2, n.indexed);
    }
    if (n.indexRegister >= 1 && !allFit_ && p.size >= 4096) {
      const int32_t m2 = newRegister_();
      out.add(commands_.addi(m2, load->placed().addressRegister, static_cast<int>(length)));
      int32_t c2 = 0;
      if (!direct) {
        c2 = newRegister_();
        out.add(commands_.addi(c2, own.cacheRegister, static_cast<int>(length)));
      }
      out.add(commands_.prf(c2, m2, static_cast<int>(length)));
      out.add(commands_.wprf());
      emitWave(out, direct ? m2 : c2, length, n.indexed);
    }
    return;
  }
  if (!allocated && n.noWaveform) {
    if (n.lengthRegister < 1)
      emitWave(out, 0, waveformMemorySize(1, static_cast<unsigned>(n.playLength), constants_), n.indexed);
    else
      emitWaveRegisterLength(out, 0, n.lengthRegister, n.indexed);
  }
}

void Prefetch::emitTable(Emission& out, ProgramNode& n) {
  const LoadPlacement& own = n.placed();
  NodePtr load = n.lockLoad();
  if (!load || !load->placed().cachePointer) return;
  const CachePointer& p = *load->placed().cachePointer;
  emittedConfigs_.push_back(n.playConfig());
  const int32_t o = newRegister_(), i = newRegister_();
  if (syncNeeded()) out.add(commands_.clearUserRegister110());
  out.add(commands_.addi(i, 0, static_cast<int>(playConfigWord(n.playConfig(), n.globalRate))));
  out.add(commands_.smap(o, i, n.tableIndex + 1024));
  if (p.size == 0) return;
  const bool direct = config_.directMemory;
  if (!direct && p.parts >= 2) {
    emitSplitPlay(out, n, *load);
    return;
  }
  const Waveform* w = n.waveform.get();
  const unsigned channels = w ? w->signal.channels : 0;
  const uint32_t memory = w ? w->getMemorySize() : 0;
  int32_t m;
  uint32_t length;
  if (n.indexRegister < 1) {
    m = direct ? own.addressRegister : own.cacheRegister;
    length = direct ? memory : memory / static_cast<uint32_t>(own.parts);
  } else {
    length = channels * static_cast<uint32_t>(n.playLength) * 2;
    if (allFit_) {
      m = emitIndexedAddress(out, n.indexRegister, direct ? own.addressRegister : own.cacheRegister, channels, true);
    } else {
      m = own.cacheRegister;
      if (p.size > 4095) length = channels * static_cast<uint32_t>(n.playLength);
    }
  }
  out.add(commands_.smap(o, m, n.tableIndex));
  out.add(commands_.addi(i, 0, static_cast<int>(length)));
  out.add(commands_.smap(o, i, n.tableIndex + 2048));
}

void Prefetch::emitPlainLoad(Emission& out, ProgramNode& n) {
  LoadPlacement& own = n.placing();
  const Waveform& w = *n.waveform;
  if (own.addressRegister < 0) own.addressRegister = newRegister_();
  out.add(commands_.addi(own.addressRegister, 0, static_cast<int>(w.address)));
  uint32_t length = w.getMemorySize();
  if (n.indexRegister >= 1) {
    emitIndexedAddress(out, n.indexRegister, own.addressRegister, w.signal.channels, false);
    length = w.signal.channels * static_cast<uint32_t>(n.playLength) * 2;
  }
  out.add(commands_.prf(0, own.addressRegister, static_cast<int>(clampFetchLength(length))));
}

void Prefetch::emitPlayPiece(Emission& out, const std::string& label, int32_t reg, uint32_t length, uint32_t mask,
                             bool indexed) {
  out.add(commands_.label(label));
  emitWave(out, reg, length, indexed);
  if (config_.directMemory) return;
  const auto toggle = static_cast<int32_t>(mask);
  if (fitsOneInstruction(toggle)) {
    out.add(commands_.xnori(reg, reg, toggle));
    return;
  }
  // A mask beyond one instruction is built in a register of its own: built in
  // the cache address register it would overwrite the address it toggles.
  const int32_t m = newRegister_();
  out.add(commands_.addi(m, 0, toggle));
  out.add(commands_.registerOp(static_cast<uint32_t>(op::xnorr), reg, m));
}

void Prefetch::emitSplitPlay(Emission& out, ProgramNode& n, ProgramNode& load) {
  const CachePointer& p = *load.placed().cachePointer;
  const Waveform& w = *n.waveform;
  const bool direct = config_.directMemory;
  const uint32_t s = p.size;
  const uint32_t total =
      n.playLength != 0 ? w.signal.channels * static_cast<uint32_t>(n.playLength) * 2 : w.getMemorySize();
  uint32_t played = total, rest = 0;
  if (uint64_t{total} < uint64_t{p.parts} * s / 2) {
    played = s * (p.parts - 1) / 2;
    rest = total - played;
  }
  const int32_t e = newRegister_();
  out.add(commands_.addi(e, 0, static_cast<int>(played + w.address)));
  if (n.indexRegister > 0) emitIndexedAddress(out, n.indexRegister, e, w.signal.channels, false);
  int32_t c = -1;
  if (!direct) {
    c = newRegister_();
    out.add(commands_.addi(c, n.placed().cacheRegister, 0));
  }
  const int32_t u = newRegister_();
  out.add(commands_.addi(u, load.placed().addressRegister, 0));
  const std::string playLabel = makeLabel_("play"), lastLabel = makeLabel_("last"), doneLabel = makeLabel_("done");
  const int32_t r = direct ? u : c;
  emitPlayPiece(out, playLabel, r, s / 2, p.toggleMask, n.indexed);
  out.add(commands_.addi(u, u, static_cast<int>(s / 2)));
  const int32_t q = newRegister_();
  out.add(commands_.addi(q, u, 1));
  out.add(commands_.subr(q, e));
  if (rest == 0) out.add(commands_.brgz(q, doneLabel));
  if (!direct) {
    out.add(commands_.prf(c, u, static_cast<int>(s / 2)));
    out.add(commands_.wprf());
  }
  if (rest > 0) out.add(commands_.brgz(q, lastLabel));
  out.add(commands_.brz(0, playLabel));
  if (rest > 0) emitPlayPiece(out, lastLabel, r, rest, p.toggleMask, n.indexed);
  out.add(commands_.label(doneLabel));
}

bool Prefetch::configChanged(const ProgramNode& x) const {
  const PlayConfig config = x.playConfig();
  auto differs = [&config](const ProgramNode& other) { return !sameConfiguration(other.playConfig(), config); };
  NodePtr b = x.holder();
  if (!b) return true;
  // Loops on the way back to the previous play may change the configuration.
  const ProgramNode* from = &x;
  for (NodePtr w = b; w && w->kind != nodePlay; from = w, w = w->holder()) {
    if (w->kind != nodeLoop) continue;
    const bool fromBody = w->body == from;
    if (!differs(*w) && w->alwaysEntered && !fromBody) break;
    if (differs(*w)) return true;
  }
  if (b->next == &x) return differs(*b);
  if (b->kind == nodeLoop && b->body == &x) {
    if (differs(*b)) return true;
    NodePtr a = b->holder();
    if (a && a->next == b) return differs(*a);
    return configChanged(*b);
  }
  if (b->branches.empty() ||
      std::none_of(b->branches.begin(), b->branches.end(), [&x](const ProgramNode* g) { return g == &x; }))
    return true;
  for (NodePtr g = b;;) {
    NodePtr h = g->holder();
    if (!h) return false;
    if (h->next == g) return differs(*h);
    if (h->body == g) {
      if (differs(*h)) return true;
      NodePtr before = h->holder();
      return before && differs(*before);
    }
    g = h;
  }
}

}  // namespace vexal::awg
