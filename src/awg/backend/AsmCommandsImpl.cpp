/*
 * Builds the sequencer instructions whose opcode, register fields or immediate depend on the core
 * generation. Each of the two classes returns freshly filled instructions and keeps no state, so
 * calls can come in any order. The factory at the end picks the class from the device type, and
 * callers work through the base interface alone. A generation that lacks an instruction either
 * throws or returns an entry without a machine opcode.
 */
#include "awg/backend/AsmCommandsImpl.h"

#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"

namespace vexal::awg {
namespace {

AsmInstruction withImmediate(AsmInstruction i, int immediate) {
  i.immediates.push_back(immediate);
  return i;
}

AsmInstruction withLabel(AsmInstruction i, TextId label) {
  i.label = label;
  return i;
}

/// The generation of BRALOLI and BRALOQA.
class AsmCommandsImplHollen final : public AsmCommandsImpl {
 public:
  bool encodesMarkerBits() const override { return false; }
  AsmInstruction wwvfq() const override { throw ResourcesException(ErrorMessages::format(11, "WWVFQ")); }
  AsmInstruction wprf() const override { return makeInstruction(0xF0000000); }
  AsmInstruction wvf(int c, int a, int immediate) const override {
    return withImmediate(makeInstruction(0x20000000, a, -1, c), immediate);
  }
  AsmInstruction wvfi(int c, int a, int immediate) const override {
    // This form always puts register 0 in field A, so any other base register is refused rather
    // than silently dropped.
    if (a != 0) throw ResourcesException(ErrorMessages::format(0, "WVFI"));
    return withImmediate(makeInstruction(0x30000000, 0, -1, c), immediate);
  }
  AsmInstruction wvft(int, int) const override { throw ResourcesException(ErrorMessages::format(11, "WVFT")); }
  AsmInstruction brz(int reg, TextId label) const override {
    return withLabel(makeInstruction(0xF3000000, reg), label);
  }
  AsmInstruction ssl(int reg) const override { return makeInstruction(0x60000005, reg, -1, reg); }
  AsmInstruction ssr(int reg) const override { return makeInstruction(0x60000006, reg, -1, reg); }
  AsmInstruction ldiotrig(int reg) const override { return withImmediate(makeInstruction(0xD0000000, -1, reg), 96); }
};

/// The generation of DORVIK, FENWYQA and FENWYSG.
class AsmCommandsImplIstrov final : public AsmCommandsImpl {
 public:
  bool encodesMarkerBits() const override { return true; }
  AsmInstruction wwvfq() const override { return makeInstruction(0xF0000000); }
  // A default instruction has opcode none, a pseudo opcode, so no machine word results; 0xF0000000
  // is what wwvfq emits here.
  AsmInstruction wprf() const override { return AsmInstruction{}; }
  AsmInstruction wvf(int c, int a, int immediate) const override {
    // Without a base register the short form moves c into field A: wvf(5, 0, 64) gives 0xFA000000
    // with A=5, while wvf(5, 2, 64) gives 0x20000000 with A=2 and C=5.
    if (a != 0) return withImmediate(makeInstruction(0x20000000, a, -1, c), immediate);
    return withImmediate(makeInstruction(0xFA000000, c), immediate);
  }
  AsmInstruction wvfi(int c, int a, int immediate) const override {
    if (a != 0) return withImmediate(makeInstruction(0x30000000, a, -1, c), immediate);
    return withImmediate(makeInstruction(0xFB000000, c), immediate);
  }
  AsmInstruction wvft(int reg, int immediate) const override {
    return withImmediate(makeInstruction(0xFC000000, reg), immediate);
  }
  AsmInstruction brz(int reg, TextId label) const override {
    // A branch on register 0 becomes the unconditional jump, which names no register; this relies
    // on register 0 reading as zero.
    if (reg == 0) return withLabel(makeInstruction(0xFE000000), label);
    return withLabel(makeInstruction(0xF3000000, reg), label);
  }
  AsmInstruction ssl(int reg) const override { return makeInstruction(0x60000005, 0, -1, reg); }
  AsmInstruction ssr(int reg) const override { return makeInstruction(0x60000006, 0, -1, reg); }
  AsmInstruction ldiotrig(int reg) const override { return withImmediate(makeInstruction(0xD0000000, -1, reg), 104); }
};

}  // namespace

std::unique_ptr<AsmCommandsImpl> makeAsmCommandsImpl(DeviceType type) {
  if (isIstrovGeneration(type)) return std::make_unique<AsmCommandsImplIstrov>();
  return std::make_unique<AsmCommandsImplHollen>();
}

}  // namespace vexal::awg
