/*
 * Builds the entries of a program, from single instructions to short sequences, and the entries
 * that carry program nodes. They all pass through entry(), which hands out the next id and the
 * current source line, so the order of calls is the order of ids. Immediates too wide for one
 * instruction are split by immediateOp, and encodings that vary are left to impl_. Label and
 * message texts go to the shared table, nodes to an arena made on first use. resetEntryIds
 * replaces both and has to come before the first entry of a compilation.
 */
#include "awg/backend/AsmCommands.h"

#include "awg/backend/ProgramNode.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/values/Value.h"
#include "awg/waveforms/Waveform.h"

#include <boost/numeric/conversion/converter_policies.hpp>

namespace vexal::awg {
namespace {

constexpr uint32_t opAddi = 0x40000000;
// Adds the part of a constant above its low 12 bits; immediateOp places it after an opAddi.
constexpr uint32_t opAddiu = 0x50000000;
constexpr uint32_t opAndi = 0x70000000;
constexpr uint32_t opOri = 0x90000000;
constexpr uint32_t opXnori = 0xB0000000;
// The register forms share the top digit 6 and are told apart by their lowest bits.
constexpr uint32_t opAddr = 0x60000000;
constexpr uint32_t opSubr = 0x60000001;
constexpr uint32_t opAndr = 0x60000002;
constexpr uint32_t opOrr = 0x60000003;
constexpr uint32_t opXnorr = 0x60000004;
constexpr uint32_t opLd = 0xD0000000;
constexpr uint32_t opSt = 0xF6000000;

}  // namespace

// Packs a play configuration into 32 bits, from the channel mask at bit 0 to the precompensation
// flags at bit 30. Each field is masked to its width, so an oversized value cannot spill into its
// neighbour. Channel mask 3, rate 2 and output mask 1, with all else 0, give 3 + 8 + 64 = 0x4B.
uint32_t playConfigWord(const PlayConfig& c, int32_t defaultRate) {
  // A negative rate means none was given. If the default is negative too, the rate field stays 0
  // and bit 22 is set instead, which keeps it distinct from rate 0.
  int32_t r = c.rate >= 0 ? c.rate : defaultRate;
  // Without a waveform the mask is 1, whatever channelMask says.
  uint32_t word = static_cast<uint32_t>(c.noWaveform ? 1 : c.channelMask) & 3u;
  if (r >= 0) word |= (static_cast<uint32_t>(r) & 0xFu) << 2;
  word |= (static_cast<uint32_t>(c.outputMask) & 0x3FFFu) << 6;
  // This second copy takes channelMask as it is, without the substitution made for plays that have
  // no waveform.
  if (c.outputFlag) word |= (static_cast<uint32_t>(c.channelMask) & 3u) << 20;
  if (r < 0) word |= 1u << 22;
  if (c.noWaveform) word |= 1u << 23;
  word |= (static_cast<uint32_t>(c.markerBits) & 0xFu) << 24;
  word |= (static_cast<uint32_t>(c.configBits) & 3u) << 28;
  word |= (static_cast<uint32_t>(c.precompFlags) & 3u) << 30;
  return word;
}

AsmCommands::AsmCommands(std::unique_ptr<AsmCommandsImpl> impl, WarningCallback warning)
    : impl_(std::move(impl)),
      warning_(std::move(warning)) {}

AsmCommands::~AsmCommands() = default;

// Frees the nodes of the previous compilation, so entries still pointing to them must no longer be
// used. The text table is replaced, not emptied, because a compiled program may still share the
// old one. The new table is charged at once, the new arena when nodeArena() makes it.
void AsmCommands::resetEntryIds() {
  nextId_ = 0;
  nodeArena_.reset();
  texts_ = std::make_shared<AsmTexts>();
  if (budget_) texts_->chargeTo(*budget_);
}

// Keeps the address of the budget, which must outlive its use here. An arena that does not exist
// yet is charged on creation.
void AsmCommands::chargeTo(CompileBudget& budget) {
  budget_ = &budget;
  texts_->chargeTo(budget);
  if (nodeArena_) nodeArena_->chargeTo(budget, Holding::programNodes);
}

Assembler AsmCommands::entry(AsmInstruction instruction) {
  Assembler a;
  a.id = nextId_++;
  a.instruction = std::move(instruction);
  a.line = currentLine_;
  return a;
}

// The instruction stays empty; the entry and its node share one id, which links them.
Assembler AsmCommands::nodeEntry(ProgramNodeType kind) {
  Assembler a = entry(AsmInstruction{});
  a.node = makeNode(kind, a.id);
  return a;
}

ProgramNode* AsmCommands::makeNode(ProgramNodeType kind, int32_t asmId) { return nodeArena().make(kind, asmId); }

NodeArena& AsmCommands::nodeArena() {
  if (!nodeArena_) {
    auto arena = std::make_unique<NodeArena>();
    // Its nodes are held by the blocks they lie in, until the arena goes.
    if (budget_) arena->chargeTo(*budget_, Holding::programNodes);
    nodeArena_ = std::move(arena);
  }
  return *nodeArena_;
}

// Throws ResourcesException for -1, with `check` naming the instruction in the message. Other
// numbers pass; the assembler compares them with the register count later.
void AsmCommands::checkRegister(int reg, const char* check) {
  if (reg == -1) throw ResourcesException(ErrorMessages::format(0, check));
}

void AsmCommands::checkRegisters(int first, int second, uint32_t op) {
  if (first == -1 || second == -1) checkRegister(-1, mnemonicOf(static_cast<int32_t>(op)).c_str());
}

// Puts the result of `a` and the constant `v` into `b`, in one instruction where `v` fits and
// otherwise in two or three. The split takes the low 12 bits and the 20 bits above them: 0x400000
// becomes low 0 and high 1024.
AsmList AsmCommands::immediateOp(uint32_t op, int b, int a, int v) {
  checkRegisters(b, a, op);
  if (v >= -524287 && v <= 524286) return {entry(makeInstruction(op, a, b, -1, v))};
  int low = v & 0xFFF;
  // The unsigned shift brings in zeros, so the high part of a negative number still fits 20 bits:
  // -600000 is 0xFFF6D840 and gives 0xFFF6D.
  int high = static_cast<int>(static_cast<uint32_t>(v) >> 12);
  AsmList out;
  // An addition can be done in two steps on the way from `a` to `b`, without a register for the
  // constant.
  if (op == opAddi) {
    out.push_back(entry(makeInstruction(opAddi, a, b, -1, low)));
    if (high != 0) out.push_back(immediateEntry(opAddiu, b, b, high));
    return out;
  }
  // A logic operation cannot be split that way, so the constant is first built in `b` from
  // register 0 and then combined with `a`. In this case `b` must be a different register from `a`,
  // which is read only after `b` has been overwritten.
  out.push_back(entry(makeInstruction(opAddi, 0, b, -1, low)));
  if (high != 0) out.push_back(entry(makeInstruction(opAddiu, b, b, -1, high)));
  // Whatever is not opOri or opAndi becomes the xnor form, so callers may pass only the four
  // opcodes handled here.
  uint32_t registerForm = op == opOri ? opOrr : op == opAndi ? opAndr : opXnorr;
  out.push_back(registerOp(registerForm, b, a));
  return out;
}

Assembler AsmCommands::immediateEntry(uint32_t op, int b, int a, int immediate) {
  checkRegisters(b, a, op);
  return entry(makeInstruction(op, a, b, -1, immediate));
}

// Register `c` is both an operand and the destination; immediateOp relies on this to leave its
// result in `b`.
Assembler AsmCommands::registerOp(uint32_t op, int c, int a) {
  checkRegisters(c, a, op);
  return entry(makeInstruction(op, a, -1, c));
}

// Turns the two overflow exceptions of the conversion into the nearest 32-bit limit, so the caller
// gets a usable immediate; other exceptions pass through.
int32_t AsmCommands::immediateFromValue(const Value& value) {
  try {
    return value.toInt();
  } catch (const boost::numeric::positive_overflow&) {
    // The callback may be empty, and calling an empty std::function would throw.
    if (warning_) warning_(ErrorMessages::format(5, value.toDouble(), 32));
    return 2147483647;
  } catch (const boost::numeric::negative_overflow&) {
    if (warning_) warning_(ErrorMessages::format(5, value.toDouble(), 32));
    // Written as a difference because 2147483648 does not fit an int as a literal.
    return -2147483647 - 1;
  }
}

AsmList AsmCommands::addi(int b, int a, int v) { return immediateOp(opAddi, b, a, v); }
// A value clamped to 2147483647 is still too wide for one instruction and is split into low 0xFFF
// and high 0x7FFFF.
AsmList AsmCommands::addi(int b, int a, const Value& v) { return immediateOp(opAddi, b, a, immediateFromValue(v)); }
AsmList AsmCommands::andi(int b, int a, int v) { return immediateOp(opAndi, b, a, v); }
AsmList AsmCommands::andi(int b, int a, const Value& v) { return immediateOp(opAndi, b, a, immediateFromValue(v)); }
AsmList AsmCommands::ori(int b, int a, const Value& v) { return immediateOp(opOri, b, a, immediateFromValue(v)); }
AsmList AsmCommands::xnori(int b, int a, int v) { return immediateOp(opXnori, b, a, v); }
Assembler AsmCommands::addr(int c, int a) { return registerOp(opAddr, c, a); }
Assembler AsmCommands::subr(int c, int a) { return registerOp(opSubr, c, a); }
Assembler AsmCommands::andr(int c, int a) { return registerOp(opAndr, c, a); }
Assembler AsmCommands::orr(int c, int a) { return registerOp(opOrr, c, a); }

Assembler AsmCommands::ssl(int reg) {
  checkRegister(reg, "SSL");
  return entry(impl_->ssl(reg));
}
Assembler AsmCommands::ssr(int reg) {
  checkRegister(reg, "SSR");
  return entry(impl_->ssr(reg));
}
// Adds 1 to register 0, which the emitters here use as a source of zero.
Assembler AsmCommands::setRegisterToOne(int reg) { return entry(makeInstruction(opAddi, 0, reg, -1, 1)); }
Assembler AsmCommands::clearRegister(int reg) { return entry(makeInstruction(opAddi, 0, reg, -1, 0)); }

Assembler AsmCommands::ld(int reg, int address) {
  checkRegister(reg, "LD");
  return entry(makeInstruction(opLd, -1, reg, -1, address));
}
// Checks the register before ld does, so that the message names LDIO and not LD. The other named
// loads and stores do the same.
Assembler AsmCommands::ldio(int reg) {
  checkRegister(reg, "LDIO");
  return ld(reg, 32);
}
Assembler AsmCommands::ltrig(int reg) {
  checkRegister(reg, "LTRIG");
  return ld(reg, 34);
}
// Counters are read from address 100 upward, so counter 2 is at 102.
Assembler AsmCommands::lcnt(int reg, int counter) {
  checkRegister(reg, "LCNT");
  return ld(reg, 100 + counter);
}
Assembler AsmCommands::luser(int reg, int address) {
  checkRegister(reg, "LUSER");
  return ld(reg, address);
}
Assembler AsmCommands::ldiotrig(int reg) {
  checkRegister(reg, "LDIOTRIG");
  return entry(impl_->ldiotrig(reg));
}
// The register takes the place where addi has its source, since a store reads it; ld uses the
// place of the destination.
Assembler AsmCommands::st(int reg, int address) {
  checkRegister(reg, "ST");
  return entry(makeInstruction(opSt, reg, -1, -1, address));
}
Assembler AsmCommands::sdio(int reg) {
  checkRegister(reg, "SDIO");
  return st(reg, 32);
}
Assembler AsmCommands::sdi(int reg) {
  checkRegister(reg, "SDI");
  return st(reg, 33);
}
Assembler AsmCommands::strig(int reg) {
  checkRegister(reg, "STRIG");
  return st(reg, 34);
}
Assembler AsmCommands::suser(int reg, int address) {
  checkRegister(reg, "SUSER");
  return st(reg, address);
}
Assembler AsmCommands::clearUserRegister110() { return suser(0, 110); }
// Stores register 0 to an address counted from 64; index 4 reaches 68, which coreSync also writes.
Assembler AsmCommands::stAddress64(int index) { return entry(makeInstruction(opSt, 0, -1, -1, 64 + index)); }

// Loads `value` into `a`, then stores `a` to 98 and `b` to 99. The load overwrites `a`, so `b`
// must be another register if its content matters. A wide value adds one instruction.
AsmList AsmCommands::smap(int a, int b, int value) {
  checkRegister(a, "SMAP");
  checkRegister(b, "SMAP");
  AsmList out = immediateOp(opAddi, a, 0, value);
  out.push_back(st(a, 98));
  out.push_back(st(b, 99));
  return out;
}

// The name is interned, so a branch and its label carry the same text number, by which the
// assembler matches them.
Assembler AsmCommands::brz(int reg, const std::string& label, bool keep) {
  checkRegister(reg, "BRZ");
  Assembler a = entry(impl_->brz(reg, texts_->intern(label)));
  a.keep = keep;
  return a;
}
// A branch on zero that tests register 0, and is therefore taken every time.
Assembler AsmCommands::jmp(const std::string& label, bool keep) {
  Assembler a = entry(impl_->brz(0, texts_->intern(label)));
  a.keep = keep;
  return a;
}
Assembler AsmCommands::brnz(int reg, const std::string& label, bool keep) {
  checkRegister(reg, "BRNZ");
  AsmInstruction i = makeInstruction(0xF4000000, reg);
  i.label = texts_->intern(label);
  Assembler a = entry(std::move(i));
  a.keep = keep;
  return a;
}
Assembler AsmCommands::brgz(int reg, const std::string& label, bool keep) {
  checkRegister(reg, "BRGZ");
  AsmInstruction i = makeInstruction(0xF5000000, reg);
  i.label = texts_->intern(label);
  Assembler a = entry(std::move(i));
  a.keep = keep;
  return a;
}

Assembler AsmCommands::prf(int c, int a, int immediate) {
  checkRegister(c, "PRF");
  checkRegister(a, "PRF");
  return entry(makeInstruction(0x10000000, a, -1, c, immediate));
}
// Only `c` is checked; `a` is handed on as given.
Assembler AsmCommands::wvf(int c, int a, int immediate) {
  checkRegister(c, "WVF");
  return entry(impl_->wvf(c, a, immediate));
}
Assembler AsmCommands::wvfi(int c, int a, int immediate) {
  checkRegister(c, "WVFI");
  return entry(impl_->wvfi(c, a, immediate));
}
Assembler AsmCommands::wvft(int reg, int immediate) { return entry(impl_->wvft(reg, immediate)); }
Assembler AsmCommands::wtrig(int c, int a) {
  checkRegister(c, "WTRIG");
  checkRegister(a, "WTRIG");
  return entry(makeInstruction(0xE0000000, a, -1, c));
}
// The assembler gives this number 5 bits, so anything above 31 is reported there and not here.
Assembler AsmCommands::wtrigi(int value) { return entry(makeInstruction(0xFD000000, -1, -1, -1, value)); }
Assembler AsmCommands::cwvf(int word) { return entry(makeInstruction(0xF2000000, -1, -1, -1, word)); }
Assembler AsmCommands::cwvfr(int reg) { return entry(makeInstruction(0xF9000000, reg)); }
Assembler AsmCommands::wprf() { return entry(makeInstruction(0xF0000000)); }
Assembler AsmCommands::wwvf() { return entry(makeInstruction(0xF1000000)); }
Assembler AsmCommands::trap() { return entry(makeInstruction(0xF7000000)); }
Assembler AsmCommands::nop() { return entry(makeInstruction(opcode::nop)); }
Assembler AsmCommands::end() { return entry(makeInstruction(opcode::end)); }

// Emits one of the two sides of an exchange over addresses 68 and 69. The first side stores 1 to
// 68 before its wtrig on 0x800000; the other runs that wtrig before it stores 1 to 69. Both then
// run wtrig on 0x400000 and store 0 to their address. Registers `a` and `b` are overwritten and
// must differ, because `b` holds its constant while `a` is loaded twice.
AsmList AsmCommands::coreSync(int a, int b, bool first) {
  AsmList out;
  auto append = [&out](AsmList entries) {
    for (auto& e : entries) out.push_back(std::move(e));
  };
  // Both trigger constants exceed the single-instruction range and take two entries each, so the
  // first side comes to 10 entries and the other to 9.
  append(immediateOp(opAddi, b, 0, 0x400000));
  if (first) {
    append(immediateOp(opAddi, a, 0, 1));
    out.push_back(st(a, 68));
    append(immediateOp(opAddi, a, 0, 0x800000));
    out.push_back(wtrig(a, a));
    out.push_back(st(0, 68));
    out.push_back(wtrig(b, b));
    out.push_back(st(0, 68));
  } else {
    append(immediateOp(opAddi, a, 0, 0x800000));
    out.push_back(wtrig(a, a));
    append(immediateOp(opAddi, a, 0, 1));
    out.push_back(st(a, 69));
    out.push_back(wtrig(b, b));
    out.push_back(st(0, 69));
  }
  return out;
}

// Stores 0 to the two addresses that coreSync sets to 1. A braced list is evaluated from left to
// right, so the ids follow the order shown.
AsmList AsmCommands::programPrologue() { return {st(0, 68), st(0, 69)}; }

Assembler AsmCommands::label(const std::string& name) {
  AsmInstruction i = makeInstruction(opcode::label);
  i.label = texts_->intern(name);
  Assembler a = entry(std::move(i));
  a.line = 0;
  return a;
}

// The kind is kept as the first character of the text, so a reader must take it off: the error "x"
// is stored as "ex".
Assembler AsmCommands::messageMarker(const std::string& text, bool isError) {
  AsmInstruction i = makeInstruction(opcode::messageMarker);
  i.label = texts_->intern((isError ? "e" : "i") + text);
  Assembler a = entry(std::move(i));
  a.line = 0;
  return a;
}

Assembler AsmCommands::loadNode() { return nodeEntry(nodeLoad); }
Assembler AsmCommands::branchNode() { return nodeEntry(nodeBranch); }
Assembler AsmCommands::loopNode() { return nodeEntry(nodeLoop); }
Assembler AsmCommands::setVarNode(int reg) {
  Assembler a = nodeEntry(nodeSetVar);
  a.node->indexRegister = reg;
  return a;
}
Assembler AsmCommands::rateNode(int rate) {
  Assembler a = nodeEntry(nodeRate);
  a.node->globalRate = rate;
  return a;
}
Assembler AsmCommands::lockNode(std::shared_ptr<Waveform> waveform) {
  Assembler a = nodeEntry(nodeLock);
  a.node->waveform = std::move(waveform);
  return a;
}
Assembler AsmCommands::unlockNode(std::shared_ptr<Waveform> waveform) {
  Assembler a = nodeEntry(nodeUnlock);
  a.node->waveform = std::move(waveform);
  return a;
}
Assembler AsmCommands::syncNode() { return nodeEntry(nodeSyncHollen); }
Assembler AsmCommands::wtrigNode(int value) {
  Assembler a = nodeEntry(nodeWtrig);
  a.node->wtrigValue = value;
  return a;
}
Assembler AsmCommands::dummyPlayNode() { return nodeEntry(nodeDummyPlay); }
Assembler AsmCommands::setPrecompNode(int flags) {
  Assembler a = nodeEntry(nodeSetPrecomp);
  a.node->precomp = flags;
  return a;
}

PlayConfig AsmCommands::makePlayConfig(const std::shared_ptr<Waveform>& waveform, bool secondChannel,
                                       bool noWaveformIfEmpty, bool indexed, int rate, int outputMask, bool outputFlag,
                                       int configBits) const {
  PlayConfig c;
  if (waveform) {
    const Signal& signal = waveform->signal;
    // Sets one bit per channel: one channel gives 1, two give 3.
    c.channelMask = static_cast<int32_t>((1u << signal.channels) - 1);
    // A single channel meant for the second output moves from bit 0 to bit 1.
    if (secondChannel && c.channelMask == 1) c.channelMask = 2;
    if (impl_->encodesMarkerBits()) {
      // Runs from the last channel down, so that channel 0 ends up in the lowest two bits; without
      // marker entries the loop does not run.
      for (size_t ch = signal.markerBits.size(); ch-- > 0;) {
        const int32_t bits = signal.markerBits[ch];
        // Folds three marker bits into two: 1 stays 1, 2 becomes 3 and 4 becomes 2. Two channels
        // with 1 and 4 give 2 * 4 + 1 = 9.
        c.markerBits = c.markerBits * 4 + ((bits | (bits >> 1)) & 3);
      }
      // Markers that fill only the lowest pair move up with the channel, so 3 becomes 12.
      if (secondChannel && c.markerBits <= 3) c.markerBits *= 4;
    }
  } else {
    c.noWaveform = noWaveformIfEmpty;
  }
  c.rate = rate;
  c.outputMask = outputMask;
  c.outputFlag = outputFlag;
  c.configBits = configBits;
  c.indexed = indexed;
  return c;
}

Assembler AsmCommands::playNode(std::shared_ptr<Waveform> waveform, bool secondChannel, bool indexed, int rate,
                                int outputMask, bool outputFlag, int indexRegister, int playLength, int lengthRegister,
                                int configBits) {
  Assembler a = nodeEntry(nodePlay);
  ProgramNode& node = *a.node;
  const PlayConfig config =
      makePlayConfig(waveform, secondChannel, true, indexed, rate, outputMask, outputFlag, configBits);
  node.setPlayConfig(config);
  node.indexed = config.indexed;
  node.indexRegister = indexRegister;
  node.playLength = playLength;
  node.lengthRegister = lengthRegister;
  if (waveform) {
    waveform->load = true;
    // Passing the configuration's own rate as the default leaves a missing rate missing, and bit
    // 22 is set in the word.
    if (waveform->index < 0) waveform->playConfig = static_cast<int32_t>(playConfigWord(config, config.rate));
    // Moved last, because the configuration and the lines above still read the waveform.
    node.waveform = std::move(waveform);
  }
  return a;
}

// Unlike playNode it leaves the waveform's own configuration word alone, and an absent waveform
// does not set noWaveform.
Assembler AsmCommands::tableNode(int tableIndex, std::shared_ptr<Waveform> waveform, bool secondChannel, bool indexed,
                                 int rate, int outputMask, bool outputFlag, int indexRegister, int playLength) {
  Assembler a = nodeEntry(nodeTable);
  ProgramNode& node = *a.node;
  const PlayConfig config = makePlayConfig(waveform, secondChannel, false, indexed, rate, outputMask, outputFlag, 0);
  node.setPlayConfig(config);
  node.indexed = config.indexed;
  node.indexRegister = indexRegister;
  node.playLength = playLength;
  node.tableIndex = tableIndex;
  if (waveform) {
    waveform->load = true;
    node.waveform = std::move(waveform);
  }
  return a;
}

// Marks the waveform for loading as a play does, but sets no play configuration.
Assembler AsmCommands::plainLoadNode(std::shared_ptr<Waveform> waveform, int indexRegister, int playLength) {
  Assembler a = nodeEntry(nodePlainLoad);
  a.node->indexRegister = indexRegister;
  a.node->playLength = playLength;
  if (waveform) {
    waveform->load = true;
    a.node->waveform = std::move(waveform);
  }
  return a;
}

void tagAssemblerEntries(AsmList& entries, int tag) {
  for (auto& e : entries) e.tag = tag;
}

}  // namespace vexal::awg
