// The instruction emitters of one compilation.
#pragma once

#include "awg/backend/AsmCommandsImpl.h"
#include "awg/backend/Assembler.h"
#include "awg/backend/PlayConfig.h"
#include "awg/support/Arena.h"
#include "awg/support/CompileBudget.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vexal::awg {

class ProgramNode;
using NodeArena = ObjectArena<ProgramNode>;
enum ProgramNodeType : int32_t;
class Value;
class Waveform;

/// Makes every program entry of one compilation: instructions, labels, message
/// markers and the pseudo entries that carry program nodes. Entry ids are
/// unique and increasing within the compilation.
class AsmCommands {
 public:
  using WarningCallback = std::function<void(const std::string&)>;

  AsmCommands(std::unique_ptr<AsmCommandsImpl> impl, WarningCallback warning);
  AsmCommands(const AsmCommands&) = delete;
  AsmCommands& operator=(const AsmCommands&) = delete;
  ~AsmCommands();

  /// Source line that every new entry (labels and markers aside) takes.
  void setCurrentLine(int line) { currentLine_ = line; }
  /// Charges the entries and texts made from now on (and the texts of the
  /// tables made by resetEntryIds) to the budget, as memory held; the program
  /// nodes are held by the blocks of their arena, each until the arena goes.
  void chargeTo(CompileBudget& budget);
  int currentLine() const { return currentLine_; }
  /// Restarts the entry ids at 0 (start of a compilation); the compilation's
  /// program nodes go to memory of their own, and its texts to a table of their own.
  void resetEntryIds();
  /// A fresh entry id, for entries made outside the emitters.
  int32_t takeEntryId() { return nextId_++; }
  const AsmCommandsImpl& impl() const { return *impl_; }
  /// A new program node of the current compilation, owned by its node arena.
  ProgramNode* makeNode(ProgramNodeType kind, int32_t asmId);
  /// The current compilation's node arena.
  NodeArena& nodeArena();
  /// The table of the label names, message texts and listing comments of the
  /// current compilation's entries.
  AsmTexts& texts() { return *texts_; }
  const AsmTexts& texts() const { return *texts_; }
  std::shared_ptr<const AsmTexts> sharedTexts() const { return texts_; }

  // generic
  AsmList immediateOp(uint32_t op, int b, int a, int immediate);
  Assembler immediateEntry(uint32_t op, int b, int a, int immediate);
  Assembler registerOp(uint32_t op, int c, int a);

  // arithmetic and logic
  AsmList addi(int b, int a, int immediate);
  AsmList addi(int b, int a, const Value& immediate);
  AsmList andi(int b, int a, int immediate);
  AsmList andi(int b, int a, const Value& immediate);
  AsmList ori(int b, int a, const Value& immediate);
  AsmList xnori(int b, int a, int immediate);
  Assembler addr(int c, int a);
  Assembler subr(int c, int a);
  Assembler andr(int c, int a);
  Assembler orr(int c, int a);
  Assembler ssl(int reg);
  Assembler ssr(int reg);
  Assembler setRegisterToOne(int reg);
  Assembler clearRegister(int reg);

  // loads and stores
  Assembler ld(int reg, int address);
  Assembler ldio(int reg);
  Assembler ltrig(int reg);
  Assembler lcnt(int reg, int counter);
  Assembler luser(int reg, int address);
  Assembler ldiotrig(int reg);
  Assembler st(int reg, int address);
  Assembler sdio(int reg);
  Assembler sdi(int reg);
  Assembler strig(int reg);
  Assembler suser(int reg, int address);
  Assembler clearUserRegister110();
  Assembler stAddress64(int index);
  AsmList smap(int a, int b, int value);

  // branches
  Assembler brz(int reg, const std::string& label, bool keep = false);
  Assembler jmp(const std::string& label, bool keep = false);
  Assembler brnz(int reg, const std::string& label, bool keep = false);
  Assembler brgz(int reg, const std::string& label, bool keep = false);

  // waveform, trigger and program control
  Assembler prf(int c, int a, int immediate);
  Assembler wvf(int c, int a, int immediate);
  Assembler wvfi(int c, int a, int immediate);
  Assembler wvft(int reg, int immediate);
  Assembler wtrig(int c, int a);
  Assembler wtrigi(int value);
  Assembler cwvf(int word);
  Assembler cwvfr(int reg);
  Assembler wprf();
  Assembler wwvf();
  Assembler trap();
  Assembler nop();
  Assembler end();
  AsmList coreSync(int a, int b, bool first);
  AsmList programPrologue();

  // pseudo entries
  Assembler label(const std::string& name);
  Assembler messageMarker(const std::string& text, bool isError);
  Assembler loadNode();
  Assembler branchNode();
  Assembler loopNode();
  Assembler setVarNode(int reg);
  Assembler rateNode(int rate);
  Assembler lockNode(std::shared_ptr<Waveform> waveform);
  Assembler unlockNode(std::shared_ptr<Waveform> waveform);
  Assembler syncNode();
  Assembler wtrigNode(int value);
  Assembler dummyPlayNode();
  Assembler setPrecompNode(int flags);
  /// A play of the waveform (none: a play without waveform data); a waveform
  /// without wave index takes the play's configuration word as its own.
  Assembler playNode(std::shared_ptr<Waveform> waveform, bool secondChannel, bool indexed, int rate, int outputMask,
                     bool outputFlag, int indexRegister, int playLength, int lengthRegister, int configBits);
  /// A play through table entry `tableIndex`.
  Assembler tableNode(int tableIndex, std::shared_ptr<Waveform> waveform, bool secondChannel, bool indexed, int rate,
                      int outputMask, bool outputFlag, int indexRegister, int playLength);
  /// A load of the waveform that the program asks for itself.
  Assembler plainLoadNode(std::shared_ptr<Waveform> waveform, int indexRegister, int playLength);

  /// The play configuration of a play of the waveform; marker bits only on the
  /// generations that encode them.
  PlayConfig makePlayConfig(const std::shared_ptr<Waveform>& waveform, bool secondChannel, bool noWaveformIfEmpty,
                            bool indexed, int rate, int outputMask, bool outputFlag, int configBits) const;

  /// The integer immediate of a value, clamped to 32 bits with warning 5.
  int32_t immediateFromValue(const Value& value);

 private:
  Assembler entry(AsmInstruction instruction);
  Assembler nodeEntry(ProgramNodeType kind);
  static void checkRegister(int reg, const char* check);
  /// As checkRegister for both registers, the check named by the opcode's
  /// mnemonic, which is looked up only for the message.
  static void checkRegisters(int first, int second, uint32_t op);

  std::unique_ptr<AsmCommandsImpl> impl_;
  WarningCallback warning_;
  int currentLine_ = 0;
  int32_t nextId_ = 0;
  CompileBudget* budget_ = nullptr;
  /// Where the current compilation's program nodes live: every node of the
  /// compilation, those of its entries and those the load placement adds.
  std::unique_ptr<NodeArena> nodeArena_;
  /// The current compilation's texts; a compiled program keeps its own table.
  std::shared_ptr<AsmTexts> texts_ = std::make_shared<AsmTexts>();
};

}  // namespace vexal::awg
