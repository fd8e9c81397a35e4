// Timing analysis: simulates the assembled program to put delays on the flow graph's links.
#pragma once

#include "awg/backend/Assembler.h"
#include "awg/backend/FlowGraph.h"
#include "awg/device/DeviceConstants.h"

#include <cstdint>
#include <exception>
#include <string>
#include <unordered_set>
#include <vector>

namespace vexal::awg {

/// Stops the timing analysis; the delays recorded so far stay in the graph.
class TimingAnalysisException : public std::exception {
 public:
  explicit TimingAnalysisException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override {
    return message_.empty() ? "TimingAnalysis Exception" : message_.c_str();
  }

 private:
  std::string message_;
};

/// Simulates a program instruction by instruction on a small model of the
/// sequencer (registers, prefetch, play and wait timers) and records the time
/// between flow-graph elements on the links between them. Branches on unknown
/// registers are followed both ways. A path that brings a link its fifth delay
/// has been around its loop often enough: it leaves the loop through its way
/// out and goes on after it (outside every loop the path ends there). The way
/// out is the loop's first conditional branch to beyond the loop (the test of
/// a while or for loop, reached through the jump back) or the fall-through of
/// its conditional branch back (repeat, do-while); a loop without either
/// ends the path when the jump back comes round a second time.
class TimingAnalysis {
 public:
  /// One simulated register: its value and whether it is known at compile time.
  struct RegisterState {
    int32_t value = -1;
    bool unknown = true;
  };
  /// What the simulation knows of the sequencer at one point, but its registers.
  struct Timers {
    int64_t prefetchLeft = 0;
    int64_t playLeft = 0;
    int64_t timerLeft = 0;
    bool timerUnknown = false;
    int32_t rate = 0;
    uint16_t channels = 1;
  };
  /// What the simulation knows of the sequencer at one point.
  struct MachineState : Timers {
    std::vector<RegisterState> registers;
  };

  /// Over the program and the table of its texts, which must outlive the analysis.
  TimingAnalysis(const DeviceConstants& constants, const AsmList& program, const AsmTexts& texts);

  /// Simulates from the entry at `index` with the accumulated delay, standing in
  /// `element` (negative: the graph's first element). Throws TimingAnalysisException.
  void run(FlowGraph& graph, uint32_t index, const Delay& delay, int32_t element);

  /// The accumulated delay P followed by an instruction's delay D.
  static Delay combine(const Delay& accumulated, const Delay& instruction);

  const MachineState& state() const { return state_; }

  /// Charges the entries simulated from now on to the budget, which asks its
  /// cancellation as it is charged.
  void chargeTo(CompileBudget& budget) { budget_ = &budget; }

 private:
  Delay step(const Assembler& entry);
  /// The entry after the one at `index` on the path; `opened` when the
  /// entry is a branch taken both ways, whose taken path now waits.
  size_t nextIndex(size_t index, const Delay& accumulated, int32_t element);
  /// Ends the step to the entry at `index`: the loops left behind are
  /// forgotten and the step is counted against the limit.
  void advance(size_t index);
  /// Lets the path leave the innermost loop around the entry at `index`;
  /// false outside every loop.
  bool leaveLoop(size_t index);
  /// The next entry of a path that leaves the loop it is in, from the branch
  /// at `index`; `noLabel` when the branch is no way out or back.
  size_t wayOut(size_t index);
  size_t labelIndex(TextId label) const;
  RegisterState& reg(const AsmInstruction& i, int32_t field);
  bool played(int32_t element) const;

  const AsmList& program_;
  const AsmTexts& texts_;
  uint32_t steps_ = 0;
  static constexpr uint32_t stepLimit = 1000000;
  CompileBudget* budget_ = nullptr;
  MachineState state_;
  /// A loop the path leaves: its first entry (the label the branch back
  /// goes to), its branch back and whether that branch was taken once since.
  struct Leaving {
    size_t start;
    size_t back;
    bool wentBack;
  };
  /// The loops the path leaves, innermost last.
  std::vector<Leaving> leaving_;
  /// A path waiting at a branch taken both ways while the fall-through path
  /// runs: the state at the branch (its registers and loops on the stacks
  /// below), and where the path stood.
  struct Checkpoint {
    Timers timers;
    size_t registers = 0;
    size_t leaving = 0;
    size_t branch = 0;
    Delay accumulated;
    int32_t element = -1;
  };
  /// The paths waiting at branches, innermost last. They are followed depth
  /// first without recursion (a long program nests tens of thousands), and
  /// their registers and loops lie one after the other in two stacks of
  /// their own, so that a checkpoint costs no allocation of its own.
  platform::HugePageVector<Checkpoint> savedStates_;
  platform::HugePageVector<RegisterState> savedRegisters_;
  platform::HugePageVector<Leaving> savedLeaving_;
  /// By entry, as large as the program, like the lists below: kept for the
  /// next analysis instead of faulted in afresh.
  platform::HugePageVector<int32_t> budgets_;
  std::unordered_set<int32_t> playedElements_;
  static constexpr size_t noLabel = static_cast<size_t>(-1);
  static constexpr size_t opened = static_cast<size_t>(-2);
  /// First label entry of each name, by text number; noLabel where none.
  std::vector<size_t> labels_;
  static constexpr uint32_t noLoop = static_cast<uint32_t>(-1);
  /// By entry: the branch back of the innermost loop around it (a branch to
  /// a label at or before it); noLoop outside every loop.
  platform::HugePageVector<uint32_t> innermostLoop_;
};

}  // namespace vexal::awg
