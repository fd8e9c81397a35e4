// The assembly optimiser: rewrites a compiled entry list before it is assembled.
#pragma once

#include "awg/backend/Assembler.h"
#include "awg/device/DeviceConstants.h"
#include "awg/eval/CompilerCallbacks.h"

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

  /// Over the table of the texts that the programs' entries name, which must
  /// outlive the optimiser.
  Optimizer(const DeviceConstants& constants, const AsmTexts& texts, int64_t options, Report error, Report info,
            std::weak_ptr<CancelCallback> cancel, Counter newRegister, Counter newEntryId);

  /// With option bit 0x4: removes what follows an unconditional branch up to the
  /// next label an earlier branch targets, taking the nodes out of the node tree.
  AsmList removeUnreachableCode(AsmList program);
  /// Every rewrite the options select, then reports and removes message markers.
  /// Throws OptimizeException (message 166) when the registers do not fit.
  AsmList optimize(AsmList program);

 private:
  bool cancelled() const;
  /// With option bit 0x1: removes branches to the label that follows them;
  /// marks in `targeted` (unless empty) the labels the other branches jump to.
  void removeBranchesToNext(std::vector<bool>& targeted);
  /// Removes the labels not marked in `targeted` (unless empty) and merges runs
  /// of labels; with option bit 0x8 folds split constant loads, in the same pass.
  void removeLabelsAndFoldLoads(const std::vector<bool>& targeted);
  /// Folds the load at `k` into its upper half at `k + 1` when its lower half is 0.
  void foldConstantLoad(size_t k);
  int32_t scanRegisters();
  void allocateRegisters(int32_t highest);
  void rematerializeConstants();
  void rematerializeConstant(int32_t reg, size_t load, size_t completion, bool hasCompletion);
  void reportMessages();

  const DeviceConstants& constants_;
  const AsmTexts& texts_;
  int64_t options_;
  AsmList program_;
  Report error_;
  Report info_;
  std::weak_ptr<CancelCallback> cancel_;
  Counter newRegister_;
  Counter newEntryId_;
};

}  // namespace vexal::awg
