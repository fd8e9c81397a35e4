// The one account of a sequencer compilation: the work it does and the memory it holds, charged
// where they are spent, and its cancellation.
#pragma once

#include "awg/support/CompileLimits.h"
#include "awg/support/CompilerCallbacks.h"
#include "awg/support/Holding.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vexal::awg {

/// What work was spent on; the message that ends a compilation past its work
/// limit names what took the most.
enum class WorkKind : uint8_t {
  evaluation,  ///< syntax-tree nodes evaluated, function scopes set up
  texts,       ///< texts made, copied, compared or hashed
  waveforms,   ///< samples computed by waveform functions whose samples cost more than a copy
  lookups,     ///< comparisons while looking up generated waveforms
  backEnd,     ///< program entries worked through after the evaluation
  timing,      ///< the timing report's simulation and its walks of the flow graph
  copies,      ///< samples that waveform functions write from the samples of waveforms they take
};
constexpr size_t workKindCount = 7;

/// The bytes held besides the samples of waveforms, by what holds them, and
/// the bytes of the samples. The budget shares it with everything that gives
/// bytes back when it goes, which may be after the budget and on another
/// thread: a text a value keeps (with a scope or a waveform record that
/// outlives it), a wavetable, a list's buffer. Its counts are atomic, so that
/// they may be given back on any thread while the compilation holds more, and
/// saturate: a count beyond any limit stays beyond it, and what is given back
/// never takes a count below zero.
struct HeldAccount {
  std::array<std::atomic<uint64_t>, holdingCount> held{};
  std::atomic<uint64_t> total = 0;
  std::atomic<uint64_t> sampleBytes = 0;

  void add(uint64_t bytes, Holding what) noexcept;
  void remove(uint64_t bytes, Holding what) noexcept;
  void addSamples(uint64_t bytes) noexcept;
  void removeSamples(uint64_t bytes) noexcept;
};

/// `a + b`, or the largest count where that would wrap round.
constexpr uint64_t saturatingSum(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

/// A price of the budget: `units` of work of a kind for every `amount` of
/// something done (nodes, bytes, samples, arguments), and the nanoseconds
/// that a unit took when the price was measured (`BM_WorkUnitCost` of
/// tests/awg/CompileBudget_benchmark.cpp, which prints both side by side):
/// the prices are right when every kind takes about the same time a unit, so
/// that the work limit ends a program after about the same time whatever it
/// spends its work on. Every price states all four; none can be left out.
struct WorkRate {
  constexpr WorkRate(WorkKind kind, uint64_t units, uint64_t amount, double nanoseconds)
      : kind(kind),
        units(units),
        amount(amount),
        nanoseconds(nanoseconds) {}
  WorkKind kind;
  uint64_t units;
  uint64_t amount;
  double nanoseconds;
  /// Units for `count` of it, rounded down; a count beyond any budget gives
  /// more units than any limit, without wrapping round.
  constexpr uint64_t unitsFor(uint64_t count) const {
    if (units == 0) return 0;
    return count > UINT64_MAX / units ? UINT64_MAX / amount : count * units / amount;
  }
};

/// The prices of the work of a compilation, all in one place, each rounded
/// towards the dearer so that the work limit of 20 million units ends any
/// program within about five seconds. The nanoseconds are the processor time
/// of a unit as `BM_WorkUnitCost` measured it on one processor of a 2.1 GHz
/// machine at a load of 30 (docs/performance.md); where a price's shapes
/// were not measured on their own, the neighbouring shape's.
namespace workRates {
/// A syntax-tree node evaluated, every time it is evaluated.
constexpr WorkRate node{WorkKind::evaluation, 1, 1, 340};
/// The scope set up for a user function's expansion (see `CompileLimits::callUnits`).
constexpr WorkRate functionScope{WorkKind::evaluation, 16, 1, 190};
/// A parameter of a user function given its argument at each call: a
/// variable of the call's scope made, found and set (besides the argument's
/// own nodes).
constexpr WorkRate parameter{WorkKind::evaluation, 1, 1, 240};
/// An error reported, besides its text (`message`).
constexpr WorkRate error{WorkKind::evaluation, 24, 1, 300};
/// Bytes of a text copied, compared or written out where it is cached.
constexpr WorkRate textCopy{WorkKind::texts, 1, 4096, 300};
/// Bytes of a new text made (a text joined to another): a short one in
/// memory the process has at hand, twice a copy.
constexpr WorkRate newText{WorkKind::texts, 1, 2048, 130};
/// Texts of at least this many bytes are made in fresh memory: the allocator
/// maps their pages anew and gives them back when they are let go, so that
/// each is faulted in again as it is written.
constexpr uint64_t longTextBytes = uint64_t{128} << 10;
/// Bytes of a new text of `longTextBytes` or more: a text grown again and
/// again in a loop, written into fresh pages every time, measured alone in a
/// fresh process from 128 KiB to 15 MiB (texts grown by 10 or 120 characters
/// from 0, 1 MiB and 8 MiB: 225-340 ns a unit; a copy of a 15 MiB text 92 ns,
/// of a 4 MiB one 37 ns), four times a short one's price.
constexpr WorkRate newLongText{WorkKind::texts, 1, 512, 340};
/// The price of making a new text of that many bytes.
constexpr const WorkRate& newTextOf(uint64_t bytes) { return bytes >= longTextBytes ? newLongText : newText; }
/// Bytes of a text hashed byte by byte, and compared where the hashes agree.
constexpr WorkRate textHash{WorkKind::texts, 1, 128, 25};
/// Bytes of a name looked up: copied and hashed again in every scope.
constexpr WorkRate nameLookup{WorkKind::texts, 1, 32, 360};
/// Scopes asked for a name by a look-up that searches (one found again at its
/// place asks none): each scope that declares variables, from the innermost
/// out, a hash probe of its table; rounded down a look-up, so that a look-up
/// through fewer than 16 such scopes costs nothing. Measured with
/// compile-time conditions nested 450 deep, each declaring a cvar, in an
/// unrolled loop (hostile corpus `declarations-in-nested-conditions-in-a-loop`).
constexpr WorkRate scopesAsked{WorkKind::evaluation, 1, 16, 300};
/// Bytes of a generated waveform's name made from its function's or variable's name.
constexpr WorkRate waveformName{WorkKind::texts, 1, 1024, 300};
/// Bytes of a node path: read against the device prefix and, behind another core's prefix, copied
/// and looked up.
constexpr WorkRate nodePath{WorkKind::texts, 1, 128, 85};
/// Bytes of a label name or instruction text interned by the back end.
constexpr WorkRate programText{WorkKind::texts, 1, 512, 300};
/// Bytes of a message text, made by a formatter that grows it piece by
/// piece, hashed and compared as it is kept.
constexpr WorkRate message{WorkKind::texts, 1, 8, 250};
/// A call of a waveform function besides its samples: its arguments checked,
/// its signal made and stored.
constexpr WorkRate waveformCall{WorkKind::evaluation, 16, 1, 300};
/// A waveform registered besides its texts: its record made, named and entered in the indices.
constexpr WorkRate waveformRecord{WorkKind::evaluation, 12, 1, 430};
/// Samples of a waveform function that writes them from its numbers alone,
/// at no more than a copy's cost (`ones`, `zeros`, `vect`, `rect`): bounded
/// by the memory of the samples, which a device fills in about a minute, not
/// by the work limit.
constexpr WorkRate copiedSamples{WorkKind::waveforms, 0, 1, 0};
/// Samples a waveform function writes from the samples of the waveforms it
/// takes (`join`, `cut`, `scale`, `flip`, `circshift`, `interleave`, `add`,
/// `multiply`, a played waveform grown to another's length): a wave grown in
/// a compile-time loop is copied whole in every iteration, so that the copies
/// grow as the square of the iterations while the waveforms the program
/// keeps stay short. Each copy lands in fresh memory while the waveforms it
/// makes are kept: a wave joined to one sample again and again, 8,000 to
/// 16,000 times, alone in a fresh process through `qvseq`, 43-46 ns a sample
/// copied, a copy into memory the process has at hand 0.4 ns.
constexpr WorkRate samplesCopied{WorkKind::copies, 1, 8, 345};
/// Samples of its inputs that a waveform function of many inputs reads one
/// by one (`add`, `multiply`): each input over its own length (`add` of a
/// 1-million-sample wave 200 times alone in a fresh process: 3.1 ns a sample,
/// `multiply` 2.1 ns).
constexpr WorkRate samplesRead{WorkKind::waveforms, 1, 100, 315};
/// Zero samples given to a placeholder or a declared waveform.
constexpr WorkRate zeroSamples{WorkKind::texts, 1, 512, 300};
/// Multiply-adds of a filter.
constexpr WorkRate multiplyAdds{WorkKind::waveforms, 1, 256, 175};
/// A waveform compared while looking one up, besides its arguments.
constexpr WorkRate comparison{WorkKind::lookups, 1, 1, 245};
/// Arguments of a waveform call hashed, or compared while looking it up: a
/// call of 7,000 number literals found again in a loop takes 24 ms a call
/// through `qvseq` (each argument copied into the call and its key besides),
/// 380 ns a unit at 16 arguments a unit, 250 ns at one, 65 ns at four.
constexpr WorkRate arguments{WorkKind::lookups, 4, 1, 65};
/// A waveform call found again without a search: an equal call (the same
/// function, the same arguments bit for bit) found the waveform before, and
/// it is unmodified. Its function and arguments are hashed and compared with
/// the one call kept (RepeatedLookUps), a few nanoseconds each, besides the
/// bytes of its texts (`textHash`): measured with small joined waves, calls of
/// 16 arguments and texts of 256 bytes found again in loops.
constexpr WorkRate callFoundAgain{WorkKind::evaluation, 1, 1, 55};
/// Arguments of a call found again, hashed and compared with those kept.
constexpr WorkRate argumentsFoundAgain{WorkKind::evaluation, 1, 16, 55};
/// Arguments hashed again for each further pair of cells a look-up tries.
constexpr WorkRate probedArguments{WorkKind::lookups, 1, 32, 155};
/// A user function's key (its name and signature) compared while the function
/// is defined or a call looks it up, besides the key's bytes (`nameLookup`).
constexpr WorkRate functionKey{WorkKind::evaluation, 1, 1, 300};
/// A case value checked against the values of its switch's earlier cases.
constexpr WorkRate caseCheck{WorkKind::evaluation, 1, 1, 300};
/// A program entry that the back end works through.
constexpr WorkRate programEntry{WorkKind::backEnd, 1, 1, 345};
/// Links of the flow graph looked at by a walk of the timing analysis from
/// one element to another it has no link to (FlowGraph::addDelay): 26 ns a
/// link in the walks of run-time loops nested 160 deep through `qvseq`; a
/// walk made again as a mark is charged the levels of the mark's tree.
constexpr WorkRate flowLinks{WorkKind::timing, 1, 8, 210};
/// Entries the timing analysis simulates, one by one along every path (the
/// neighbouring shape's price: a step looks at about as much as four links).
constexpr WorkRate simulatedEntries{WorkKind::timing, 1, 2, 210};
}  // namespace workRates
static_assert(CompileLimits{}.callUnits == workRates::functionScope.units, "a function's scope has one price");

/// The compilation was cancelled: its callback answered true. Not a
/// std::exception, so that no handler of the compiler's own failures takes it
/// for one; the compiler ends the compilation without a program.
struct CompileCancelled {};

/// One per compilation, held by reference by everything that spends on its
/// behalf: the wavetables of every core, the waveform generator, the
/// evaluation and the back end. Work is counted in units of about the time
/// one syntax-tree node takes to evaluate (`workRates` has the prices of
/// every kind); memory in bytes. Past a limit the charge
/// throws CompileLimitException, whose text names the limit; it carries no
/// line, which the compiler adds. The cancellation callback is asked every
/// `pollUnits` units of work, so that every stage that charges its work asks it.
class CompileBudget {
 public:
  /// Units of work between two questions to the cancellation callback: well
  /// below a millisecond.
  static constexpr uint64_t pollUnits = 2048;

  CompileBudget() = default;
  CompileBudget(const CompileBudget&) = delete;
  CompileBudget& operator=(const CompileBudget&) = delete;

  /// Starts a compilation under the limits, with `sampleBytes` for the
  /// samples of all waveforms: nothing of the work and of what the
  /// compilation held before counts any more, except what the wavetables
  /// still hold (waveforms with their samples).
  void start(const CompileLimits& limits, uint64_t sampleBytes);
  const CompileLimits& limits() const { return limits_; }
  /// Bounds what is held before a compilation starts (the records of the wave files registered
  /// for it) as the compilation will bound it.
  void useHeldMemoryLimit(uint64_t bytes) { limits_.heldMemory = bytes; }

  void setCancelCallback(std::weak_ptr<CancelCallback> callback) { cancelCallback_ = std::move(callback); }
  /// Asks the cancellation callback now (which may throw instead of answering).
  bool cancelled() const;
  /// Throws CompileCancelled when the callback answers true.
  void stopIfCancelled() const;
  /// Items as cheap as a sample copied that a loop makes between two
  /// questions to the cancellation: about as long as `pollUnits` units.
  static constexpr uint64_t pollItems = 65536;
  /// The one way a loop over items asks the cancellation: at its item
  /// `position` when the items since the last question cost about `pollItems`
  /// samples copied, each item costing `itemCost` of them.
  bool cancelledAt(uint64_t position, uint64_t itemCost = 1) const {
    return position % std::max<uint64_t>(1, pollItems / std::max<uint64_t>(1, itemCost)) == 0 && cancelled();
  }
  /// `cancelledAt`, throwing CompileCancelled.
  void stopIfCancelledAt(uint64_t position, uint64_t itemCost = 1) const {
    if (cancelledAt(position, itemCost)) throw CompileCancelled{};
  }

  // Work.

  /// Charges units of work of a kind.
  void spend(uint64_t units, WorkKind kind = WorkKind::evaluation) {
    count(units, kind);
    if (total_ >= nextPoll_) checkpoint();
  }
  /// Charges work that asks the cancellation itself as it goes (a waveform
  /// function charges its samples before it makes them): only the limit is checked.
  void charge(uint64_t units, WorkKind kind) {
    count(units, kind);
    if (total_ > limits_.work) workLimitReached();
    if (total_ >= nextPoll_) skipPoll();
  }
  /// Counts work without checking the limit: where a failure of its own would
  /// hide the one being reported (a message); the next charge checks it.
  /// Every count saturates: units beyond any limit never wrap round below it.
  void count(uint64_t units, WorkKind kind) {
    // No kind's count exceeds the total: while the total does not wrap, none does.
    if (__builtin_add_overflow(total_, units, &total_)) [[unlikely]]
      saturate(units, kind);
    else
      spent_[static_cast<size_t>(kind)] += units;
  }
  /// Charges `count` of the work a rate prices.
  void spend(const WorkRate& rate, uint64_t count) { spend(rate.unitsFor(count), rate.kind); }
  /// `charge` of `count` at a rate.
  void charge(const WorkRate& rate, uint64_t count) { charge(rate.unitsFor(count), rate.kind); }
  uint64_t workSpent() const { return total_; }
  /// Whether `units` more, charged in any steps, stay below the next check
  /// of the limit and the cancellation: counted at once, they leave the
  /// account as those steps would.
  bool fitsBeforeNextCheck(uint64_t units) const { return total_ < nextPoll_ && units < nextPoll_ - total_; }
  /// Units from now at which charges made one by one reach the next check of
  /// the limit and the cancellation (0: the next charge does).
  uint64_t unitsBeforeNextCheck() const { return total_ < nextPoll_ ? nextPoll_ - total_ : 0; }
  /// For work that is charged later, whose charges made one by one would
  /// reach a check `units` from now: where the check after that one comes,
  /// in units from now, as that check moves it (`units` within the limit).
  uint64_t unitsBeforeCheckAfter(uint64_t units) const {
    return std::min(saturatingSum(saturatingSum(total_, units), pollUnits), saturatingSum(limits_.work, 1)) - total_;
  }
  /// Whether a check `units` from now ends the compilation at the work limit.
  bool passesWorkLimitAt(uint64_t units) const { return saturatingSum(total_, units) > limits_.work; }
  uint64_t workSpent(WorkKind kind) const { return spent_[static_cast<size_t>(kind)]; }
  /// The kind that took the most work so far.
  WorkKind largestWork() const;
  /// Where the work is spent, asked when the work limit is reached: the line
  /// of the statement that repeats it (-1 when none does).
  void setPlace(std::function<int32_t()> place) { place_ = std::move(place); }
  /// The place when the work limit was last reached.
  int32_t limitPlace() const { return limitPlace_; }
  /// Notes what spent waveform work (a waveform function's name), for the
  /// message past the work limit: the function whose calls spent the most.
  void noteSpender(const std::string& name, uint64_t units);
  const std::string& spenderName() const;

  // Memory held besides the samples of waveforms.

  /// Holds bytes for something; past the limit of all held bytes the charge
  /// throws and holds nothing, naming what holds the most with it and what
  /// to change. Memory that lives in an arena is held by the arena's blocks
  /// instead (Arena::chargeTo), a list's by its buffers (HeldListAllocator).
  void hold(uint64_t bytes, Holding what);
  /// Holds bytes without checking the limit: where a failure of its own would
  /// hide the one being reported (a message); the next charge checks it.
  void holdUnchecked(uint64_t bytes, Holding what) { account_->add(bytes, what); }
  void release(uint64_t bytes, Holding what) { account_->remove(bytes, what); }
  /// Gives back all that the messages and texts of a compilation held, piece
  /// by piece as they were kept (see Holding): when the next compilation
  /// starts, or the compiler goes.
  void releasePieces();
  uint64_t held() const { return account_->total.load(std::memory_order_relaxed); }
  uint64_t held(Holding what) const {
    return account_->held[static_cast<size_t>(what)].load(std::memory_order_relaxed);
  }
  /// The account, for a holder that gives its bytes back when it goes
  /// (rather than when the budget would still be there).
  const std::shared_ptr<HeldAccount>& account() const { return account_; }

  /// While one lives, what this thread allocates for a compilation is held
  /// against its budget by the allocation itself: the long texts that values
  /// keep (see keepText) and the buffers of the lists of program entries (see
  /// HeldListAllocator). A compilation makes one for its run.
  class Charging {
   public:
    explicit Charging(CompileBudget& budget);
    ~Charging();
    Charging(const Charging&) = delete;
    Charging& operator=(const Charging&) = delete;

   private:
    CompileBudget* previous_;
  };
  /// Holds `bytes` as `what` against the budget of the compilation that
  /// charges on this thread (see Charging) and returns its account, which
  /// they go back to; past the limit this throws, as `hold` does, and holds
  /// nothing. Outside a compilation nothing is held and the account is empty.
  static std::shared_ptr<HeldAccount> holdOnThisThread(uint64_t bytes, Holding what);
  /// The budget of the compilation that charges on this thread, if any: an
  /// arena made for a compilation (its syntax tree) holds its blocks against it.
  static CompileBudget* chargingOnThisThread();
  /// The text, to be shared by values that never change it. Made while a
  /// compilation charges on this thread, its bytes are held against that
  /// compilation's budget by the text's own allocation, from here until the
  /// last value that shares it lets it go: past the limit this throws, as
  /// `hold` does. Outside a compilation it is held by nothing.
  static std::shared_ptr<const std::string> keepText(std::string text);

  /// Asked before a text of `bytes` is made (or a bound of its length, when
  /// `upTo`): throws past the limit of one text, naming it by `what`.
  void requireTextLength(uint64_t bytes, const std::string& what = "a text", bool upTo = false) const;

  /// The memory text for a compilation that the machine could not give more
  /// memory to: what the compilation held when it ran out.
  std::string outOfMemoryText() const;

  // Samples of waveforms.

  /// Asked before `samples` more samples (over all channels) are made: throws
  /// when their bytes would take the samples held past their limit.
  void requireSamples(uint64_t samples) const;
  /// Counts sample bytes now held (made or read); throws past the limit.
  void holdSampleBytes(uint64_t bytes);
  void releaseSampleBytes(uint64_t bytes);
  uint64_t sampleBytes() const { return account_->sampleBytes.load(std::memory_order_relaxed); }
  uint64_t sampleBytesLimit() const { return sampleBytesLimit_; }

 private:
  /// Asks the callback and checks the work limit.
  void checkpoint();
  [[noreturn]] void workLimitReached();
  /// Moves the next question on as if it had been asked now.
  void skipPoll();
  /// `count` of units that take the total past the largest count.
  void saturate(uint64_t units, WorkKind kind);

  CompileLimits limits_;
  uint64_t total_ = 0;
  uint64_t nextPoll_ = pollUnits;
  std::array<uint64_t, workKindCount> spent_{};
  /// Units of waveform work per function name; a program calls few.
  std::vector<std::pair<std::string, uint64_t>> spenders_;
  std::shared_ptr<HeldAccount> account_ = std::make_shared<HeldAccount>();
  /// Until a compilation starts (a wavetable or generator used alone).
  uint64_t sampleBytesLimit_ = uint64_t{256} << 20;
  std::weak_ptr<CancelCallback> cancelCallback_;
  std::function<int32_t()> place_;
  int32_t limitPlace_ = -1;
};

/// Bytes held against a budget for as long as this lives (the values of a
/// call's long argument list while the call runs), given back to the budget's
/// account when it goes; moved, the hold goes with it.
class HeldBytes {
 public:
  HeldBytes() = default;
  /// Past the limit this throws, as CompileBudget::hold does, and holds nothing.
  HeldBytes(CompileBudget& budget, uint64_t bytes, Holding what) : bytes_(bytes), what_(what) {
    budget.hold(bytes, what);
    account_ = budget.account();
  }
  HeldBytes(HeldBytes&& other) noexcept
      : account_(std::move(other.account_)),
        bytes_(std::exchange(other.bytes_, 0)),
        what_(other.what_) {}
  HeldBytes& operator=(HeldBytes&& other) noexcept {
    if (this != &other) {
      giveBack();
      account_ = std::move(other.account_);
      bytes_ = std::exchange(other.bytes_, 0);
      what_ = other.what_;
    }
    return *this;
  }
  ~HeldBytes() { giveBack(); }

  /// Holds `more` bytes besides, against the budget it holds against: past
  /// the limit this throws, as CompileBudget::hold does, and holds no more.
  void add(CompileBudget& budget, uint64_t more) {
    budget.hold(more, what_);
    if (!account_) account_ = budget.account();
    bytes_ += more;
  }
  uint64_t bytes() const { return bytes_; }

 private:
  void giveBack() noexcept {
    if (account_) account_->remove(bytes_, what_);
    account_.reset();
    bytes_ = 0;
  }

  std::shared_ptr<HeldAccount> account_;
  uint64_t bytes_ = 0;
  Holding what_{};
};

/// Bytes of memory of this machine that one process may take: the physical
/// memory, or less when the process's address space is limited.
uint64_t machineMemoryBytes();

/// The bytes the compiler may take for the samples of a program's waveforms
/// when the limits leave it to the device: as many samples as the device's
/// wave memory of `deviceSamples` holds, as the compiler holds them, and no
/// more than half of the machine's memory.
uint64_t deviceSampleBytes(uint64_t deviceSamples, uint64_t machineBytes);

}  // namespace vexal::awg
