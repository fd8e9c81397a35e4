// The one account of a sequencer compilation: the work it does and the memory it holds, charged
// where they are spent, and its cancellation.
#pragma once

#include "awg/support/CompileLimits.h"
#include "awg/support/CompilerCallbacks.h"

#include <array>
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
};
constexpr size_t workKindCount = 5;

/// What memory besides the samples of waveforms is held for.
enum class Holding : uint8_t {
  messages,        ///< the compilation's messages
  texts,           ///< label names, message texts and comments of the program's entries
  flowGraph,       ///< the elements, links and texts of the flow graph
  waveforms,       ///< the records of waveforms (names, arguments), without their samples
  programEntries,  ///< program entries and their program nodes
  keptTexts,       ///< the long texts that values keep (see CompileBudget::keepText)
};
constexpr size_t holdingCount = 6;

/// The bytes held besides the samples of waveforms, by what holds them, and
/// the bytes of the samples. The budget shares it with everything that gives
/// bytes back when it goes, which may be after the budget: a text a value
/// keeps (with a scope or a waveform record that outlives it), a wavetable.
struct HeldAccount {
  std::array<uint64_t, holdingCount> held{};
  uint64_t total = 0;
  uint64_t sampleBytes = 0;

  void add(uint64_t bytes, Holding what);
  void remove(uint64_t bytes, Holding what) noexcept;
  void removeSamples(uint64_t bytes) noexcept { sampleBytes -= bytes < sampleBytes ? bytes : sampleBytes; }
};

/// The compilation was cancelled: its callback answered true. Not a
/// std::exception, so that no handler of the compiler's own failures takes it
/// for one; the compiler ends the compilation without a program.
struct CompileCancelled {};

/// One per compilation, held by reference by everything that spends on its
/// behalf: the wavetables of every core, the waveform generator, the
/// evaluation and the back end. Work is counted in units of about the time
/// one syntax-tree node takes to evaluate (`CompileLimits::work` has the
/// rates of the other kinds); memory in bytes. Past a limit the charge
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

  void setCancelCallback(std::weak_ptr<CancelCallback> callback) { cancelCallback_ = std::move(callback); }
  /// Asks the cancellation callback now (which may throw instead of answering).
  bool cancelled() const;
  /// Throws CompileCancelled when the callback answers true.
  void stopIfCancelled() const;

  // Work.

  /// Charges units of work of a kind.
  void spend(uint64_t units, WorkKind kind = WorkKind::evaluation) {
    spent_[static_cast<size_t>(kind)] += units;
    total_ += units;
    if (total_ >= nextPoll_) checkpoint();
  }
  /// Charges work that asks the cancellation itself as it goes (a waveform
  /// function charges its samples before it makes them): only the limit is checked.
  void charge(uint64_t units, WorkKind kind) {
    spent_[static_cast<size_t>(kind)] += units;
    total_ += units;
    if (total_ > limits_.work) workLimitReached();
    if (total_ >= nextPoll_) skipPoll();
  }
  /// Counts work without checking the limit: where a failure of its own would
  /// hide the one being reported (a message); the next charge checks it.
  void count(uint64_t units, WorkKind kind) {
    spent_[static_cast<size_t>(kind)] += units;
    total_ += units;
  }
  /// Charges the work of making, copying, comparing or hashing that many bytes of text.
  void spendOnText(uint64_t bytes) { spend(textUnits(bytes), WorkKind::texts); }
  /// Units for that many bytes of text.
  static uint64_t textUnits(uint64_t bytes) { return bytes / textBytesPerUnit; }
  /// Units for a message text of that many bytes: made by a formatter that
  /// grows its text piece by piece, hashed and compared as it is kept, it
  /// costs a few hundred times a copy.
  static uint64_t messageUnits(uint64_t bytes) { return textUnits(512 * bytes); }
  uint64_t workSpent() const { return total_; }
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

  /// Bytes of text copied that count as one unit of work. Hashing a text byte
  /// by byte costs more: its callers charge a multiple of its length.
  static constexpr uint64_t textBytesPerUnit = 4096;

  // Memory held besides the samples of waveforms.

  /// Holds bytes for something; past the limit of all held bytes the charge
  /// throws, naming what asked and what to change.
  void hold(uint64_t bytes, Holding what);
  /// Holds bytes without checking the limit: where a failure of its own would
  /// hide the one being reported (a message); the next charge checks it.
  void holdUnchecked(uint64_t bytes, Holding what) { account_->add(bytes, what); }
  void release(uint64_t bytes, Holding what) { account_->remove(bytes, what); }
  uint64_t held() const { return account_->total; }
  uint64_t held(Holding what) const { return account_->held[static_cast<size_t>(what)]; }
  /// The account, for a holder that gives its bytes back when it goes
  /// (rather than when the budget would still be there).
  const std::shared_ptr<HeldAccount>& account() const { return account_; }

  /// While one lives, the long texts that values make on this thread are held
  /// against the budget (see keepText); a compilation makes one for its run.
  class KeepingTexts {
   public:
    explicit KeepingTexts(CompileBudget& budget);
    ~KeepingTexts();
    KeepingTexts(const KeepingTexts&) = delete;
    KeepingTexts& operator=(const KeepingTexts&) = delete;

   private:
    CompileBudget* previous_;
  };
  /// The text, to be shared by values that never change it. Made while a
  /// compilation keeps texts on this thread, its bytes are held against that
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
  uint64_t sampleBytes() const { return account_->sampleBytes; }
  uint64_t sampleBytesLimit() const { return sampleBytesLimit_; }

 private:
  /// Asks the callback and checks the work limit.
  void checkpoint();
  [[noreturn]] void workLimitReached();
  /// Moves the next question on as if it had been asked now.
  void skipPoll();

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

/// Bytes of memory of this machine that one process may take: the physical
/// memory, or less when the process's address space is limited.
uint64_t machineMemoryBytes();

/// The bytes the compiler may take for the samples of a program's waveforms
/// when the limits leave it to the device: as many samples as the device's
/// wave memory of `deviceSamples` holds, as the compiler holds them, and no
/// more than half of the machine's memory.
uint64_t deviceSampleBytes(uint64_t deviceSamples, uint64_t machineBytes);

}  // namespace vexal::awg
