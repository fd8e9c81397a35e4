// The assembly optimiser: rewrites a compiled entry list before it is assembled.
#pragma once

#include "awg/backend/Assembler.h"
#include "awg/device/DeviceConstants.h"
#include "awg/support/CompileBudget.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vexal::awg {

/// A failure of the optimiser with the source line it concerns (-1: the current line).
class OptimizeException : public std::exception {
 public:
  OptimizeException(std::string message, int32_t line) : message_(std::move(message)), line_(line) {}
  const char* what() const noexcept override { return message_.empty() ? "Optimize Exception" : message_.c_str(); }
  int32_t line() const { return line_; }

 private:
  std::string message_;
  int32_t line_;
};

/// Option bits of the optimiser.
namespace optimize {
constexpr int64_t branchToNext = 0x1;
constexpr int64_t labels = 0x2;
constexpr int64_t unreachable = 0x4;
constexpr int64_t constants = 0x8;
constexpr int64_t registers = 0x10;
}  // namespace optimize

/// Removes unreachable code, needless branches and labels, folds split constant
/// loads, removes dead register writes and packs the compiler's registers onto
/// the sequencer's. A removed entry keeps its place with the opcode -1.
class Optimizer {
 public:
  using Report = std::function<void(const std::string& text, int32_t line)>;
  /// Fresh numbers for registers and for entry ids of inserted entries.
  using Counter = std::function<int32_t()>;

  /// Over the table of the texts that the programs' entries name and the
  /// compilation's budget (which it charges and whose cancellation it asks),
  /// both of which must outlive the optimiser.
  Optimizer(const DeviceConstants& constants, const AsmTexts& texts, int64_t options, Report error, Report info,
            CompileBudget& budget, Counter newRegister, Counter newEntryId);

  /// With option bit 0x4: removes what follows an unconditional branch up to the
  /// next label an earlier branch targets, taking the nodes out of the node tree.
  AsmList removeUnreachableCode(AsmList program);
  /// Every rewrite the options select, then reports and removes message markers.
  /// Throws OptimizeException (message 166) when the registers do not fit.
  AsmList optimize(AsmList program);

 private:
  /// The fields of one entry that the rewrites read and change, beside the program.
  struct Cell;
  /// Where each register is used and where the labels are, for the allocation.
  struct Liveness;
  /// How often the instructions not yet scanned read and write a register.
  struct Uses;
  /// As large as the program: mapped on its own, in huge pages where the system has them.
  using Cells = std::vector<Cell, HugePageAllocator<Cell>>;

  bool cancelled() const;
  /// The one read of the whole program: copies every entry into `cells` and,
  /// as it goes, removes branches to the label that follows them (bit 0x1),
  /// marks in `targeted` (unless empty) the labels the other branches jump to,
  /// notes the labels' positions in `labelsAt`, folds a split constant load
  /// whose lower half is 0 into its upper half (bit 0x8) and counts the reads
  /// and writes of each register into `uses` (bits 0x8 and 0x10). Returns the
  /// highest register an instruction names.
  int32_t gather(Cells& cells, std::vector<bool>& targeted, platform::HugePageVector<uint32_t>& labelsAt,
                 platform::HugePageVector<Uses>& uses) const;
  /// Removes the labels not marked in `targeted` and merges runs of labels
  /// into their first; returns the label each merged one went into (by text
  /// number; empty when none merged).
  std::vector<uint32_t> removeLabels(Cells& cells, const std::vector<bool>& targeted,
                                     const platform::HugePageVector<uint32_t>& labelsAt) const;
  /// With bit 0x8: removes register writes nothing reads and moves a write
  /// whose only reader is a copy right after it into the copy's register.
  /// Notes into `live` where each register is used; returns the highest
  /// register an instruction names.
  int32_t scanRegisters(Cells& cells, const std::vector<uint32_t>& mergedInto, platform::HugePageVector<Uses>& uses,
                        Liveness& live) const;
  /// The sequencer register each register up to `highest` goes to (0: stays);
  /// throws OptimizeException (message 166) when they do not fit.
  std::vector<int32_t> allocateRegisters(Liveness& live, int32_t highest) const;
  /// Which instructions write and read each register, and the copies decided.
  struct Rematerialization;
  /// Loads each constant that only its load writes again in front of its
  /// uses far from the load, which shortens the constant's live range.
  void rematerializeConstants();
  /// The uses of constant register `reg` loaded at `load` (and completed by
  /// the entry after it when `hasCompletion`).
  void rematerializeConstant(Rematerialization& remat, int32_t reg, size_t load, bool hasCompletion);
  /// The one write of the whole program: applies what the passes decided in
  /// `cells` (unless empty) and the renaming, then (with `report`) reports
  /// and removes the message markers, in program order.
  void writeBack(const Cells& cells, const std::vector<uint32_t>& mergedInto, const std::vector<int32_t>& renamedTo,
                 int32_t highest, bool report);

  const DeviceConstants& constants_;
  const AsmTexts& texts_;
  int64_t options_;
  AsmList program_;
  Report error_;
  Report info_;
  CompileBudget& budget_;
  Counter newRegister_;
  Counter newEntryId_;
};

}  // namespace vexal::awg
