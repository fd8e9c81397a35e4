#include "awg/support/CompileBudget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace vexal::awg {
namespace {

constexpr uint64_t most = std::numeric_limits<uint64_t>::max();

uint64_t sum(uint64_t a, uint64_t b) { return saturatingSum(a, b); }

/// Adds to a count, saturating.
void addTo(std::atomic<uint64_t>& count, uint64_t bytes) noexcept {
  uint64_t now = count.load(std::memory_order_relaxed);
  while (!count.compare_exchange_weak(now, sum(now, bytes), std::memory_order_relaxed)) {
  }
}

/// Takes up to `bytes` from a count, never below zero; what it took.
uint64_t takeFrom(std::atomic<uint64_t>& count, uint64_t bytes) noexcept {
  uint64_t now = count.load(std::memory_order_relaxed);
  while (!count.compare_exchange_weak(now, now - std::min(bytes, now), std::memory_order_relaxed)) {
  }
  return std::min(bytes, now);
}

/// The kind that holds the most, and its bytes, with `extra` bytes more for `what`.
std::pair<Holding, uint64_t> largestHolding(const HeldAccount& account, Holding what = {}, uint64_t extra = 0) {
  std::pair<Holding, uint64_t> largest{Holding{}, 0};
  for (size_t k = 0; k < holdingCount; ++k) {
    uint64_t bytes = account.held[k].load(std::memory_order_relaxed);
    if (k == static_cast<size_t>(what)) bytes = sum(bytes, extra);
    if (k == 0 || bytes > largest.second) largest = {static_cast<Holding>(k), bytes};
  }
  return largest;
}

const char* holdingName(Holding what) {
  switch (what) {
  case Holding::messages: return "its messages";
  case Holding::texts: return "the label names and message texts of its instructions";
  case Holding::flowGraph: return "the flow graph of its statements";
  case Holding::waveforms: return "the records of its waveforms (without their samples)";
  case Holding::programEntries: return "the instructions, labels and branches it makes";
  case Holding::keptTexts: return "the texts its variables and values keep";
  case Holding::programNodes: return "the instructions, labels and branches it makes";
  case Holding::variables: return "the variables of its scopes";
  case Holding::syntaxTree: return "its syntax tree";
  case Holding::callArguments: return "the arguments of its calls";
  case Holding::functions: return "the functions it defines (their parameters and scopes)";
  }
  return "its data";
}

/// What the program can change to hold less for it.
const char* holdingAdvice(Holding what) {
  switch (what) {
  case Holding::messages: return "report fewer or shorter messages";
  case Holding::texts: return "use shorter texts in fewer instructions";
  case Holding::flowGraph:
  case Holding::programEntries:
  case Holding::programNodes:
    return "let the device repeat what compile-time loops and calls unroll (a var loop, repeat)";
  case Holding::variables: return "declare fewer variables";
  case Holding::waveforms: return "make fewer distinct waveforms in compile-time loops (a var loop that plays them)";
  case Holding::keptTexts: return "keep shorter texts, or fewer of them";
  case Holding::syntaxTree: return "make the program's text shorter (fewer statements, literals and names)";
  case Holding::callArguments: return "pass fewer arguments to a call, or make fewer calls within calls";
  case Holding::functions: return "define fewer functions, or give them fewer parameters";
  }
  return "make the program smaller";
}

const char* sampleAdvice = "make fewer or shorter waveforms";
const char* sampleLifetime =
    " (a waveform made in a compile-time loop stays until the compilation ends, held by a variable or not; only one "
    "that its iteration wrote elements into, or made from such a one, and then dropped may go sooner)";

/// What a program learns of its waveforms at the samples limit: what it can change, and that a
/// compile-time loop keeps the waveforms it makes (a wave scaled anew in each iteration counts each time).
std::string sampleMemoryDetail(uint64_t bytes, uint64_t limit) {
  return "its waveforms' samples would take " + std::to_string(bytes) + " bytes, at most " + std::to_string(limit) +
         " may be held; " + sampleAdvice + sampleLifetime;
}

/// The budget of the compilation that charges on this thread.
thread_local CompileBudget* chargingBudget = nullptr;

/// Allocates a kept text with its control block and holds their bytes (with
/// the text's own, `textBytes`) until it deallocates them: the charge lives
/// exactly as long as the memory. The budget is asked only while the text is
/// made; the account, which outlives the budget, when it goes.
template <typename T>
struct KeptTextAllocator {
  using value_type = T;

  CompileBudget* budget;
  std::shared_ptr<HeldAccount> account;
  uint64_t textBytes;

  KeptTextAllocator(CompileBudget* budget, std::shared_ptr<HeldAccount> account, uint64_t textBytes)
      : budget(budget),
        account(std::move(account)),
        textBytes(textBytes) {}
  template <typename U>
  KeptTextAllocator(const KeptTextAllocator<U>& other)
      : budget(other.budget),
        account(other.account),
        textBytes(other.textBytes) {}

  T* allocate(size_t n) {
    budget->hold(bytes(n), Holding::keptTexts);
    try {
      return static_cast<T*>(::operator new(n * sizeof(T)));
    } catch (...) {
      account->remove(bytes(n), Holding::keptTexts);
      throw;
    }
  }
  void deallocate(T* data, size_t n) noexcept {
    ::operator delete(data);
    account->remove(bytes(n), Holding::keptTexts);
  }
  uint64_t bytes(size_t n) const { return n * sizeof(T) + textBytes; }

  template <typename U>
  bool operator==(const KeptTextAllocator<U>& other) const {
    return account == other.account && textBytes == other.textBytes;
  }
};

}  // namespace

void CompileBudget::start(const CompileLimits& limits, uint64_t sampleBytes) {
  limits_ = limits;
  total_ = 0;
  // The compiler asks the cancellation itself before the evaluation.
  nextPoll_ = std::min(pollUnits, sum(limits.work, 1));
  spent_ = {};
  spenders_.clear();
  limitPlace_ = -1;
  // The messages and texts a compilation kept piece by piece are
  // gone with it; all else goes back when what holds it lets it go (see Holding).
  releasePieces();
  sampleBytesLimit_ = sampleBytes;
}

void CompileBudget::releasePieces() {
  for (const Holding what : {Holding::messages, Holding::texts}) account_->remove(held(what), what);
}

bool CompileBudget::cancelled() const {
  auto callback = cancelCallback_.lock();
  return callback && callback->cancel();
}

void CompileBudget::stopIfCancelled() const {
  if (cancelled()) throw CompileCancelled{};
}

void CompileBudget::checkpoint() {
  if (total_ > limits_.work) workLimitReached();
  skipPoll();
  stopIfCancelled();
}

void CompileBudget::saturate(uint64_t units, WorkKind kind) {
  total_ = most;
  uint64_t& spent = spent_[static_cast<size_t>(kind)];
  spent = sum(spent, units);
}

void CompileBudget::skipPoll() { nextPoll_ = std::min(sum(total_, pollUnits), sum(limits_.work, 1)); }

void CompileBudget::workLimitReached() {
  // Further charges on the way out (a handler that goes on) end at once too.
  nextPoll_ = total_;
  limitPlace_ = place_ ? place_() : -1;
  throw CompileLimitException(compilerWorkText("it repeats too much"), -1, LimitKind::work);
}

WorkKind CompileBudget::largestWork() const {
  return static_cast<WorkKind>(std::max_element(spent_.begin(), spent_.end()) - spent_.begin());
}

void CompileBudget::noteSpender(const std::string& name, uint64_t units) {
  for (auto& [spender, spent] : spenders_)
    if (spender == name) {
      spent += units;
      return;
    }
  spenders_.emplace_back(name, units);
}

const std::string& CompileBudget::spenderName() const {
  static const std::string none;
  auto most = std::max_element(spenders_.begin(), spenders_.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  return most == spenders_.end() ? none : most->first;
}

void HeldAccount::add(uint64_t bytes, Holding what) noexcept {
  addTo(held[static_cast<size_t>(what)], bytes);
  addTo(total, bytes);
}

void HeldAccount::remove(uint64_t bytes, Holding what) noexcept {
  takeFrom(total, takeFrom(held[static_cast<size_t>(what)], bytes));
}

void HeldAccount::addSamples(uint64_t bytes) noexcept { addTo(sampleBytes, bytes); }

void HeldAccount::removeSamples(uint64_t bytes) noexcept { takeFrom(sampleBytes, bytes); }

void CompileBudget::hold(uint64_t bytes, Holding what) {
  // Reported where the memory is asked for again and again, as the work;
  // what asked is not made, and nothing is held for it. Only the compiling
  // thread holds more; others may give back meanwhile, which only leaves room.
  if (sum(held(), bytes) > limits_.heldMemory) {
    // Named by what holds the most with it: memory of several kinds that
    // grow together is passed by whichever asks first.
    const Holding named = largestHolding(*account_, what, bytes).first;
    throw CompileLimitException(compilerMemoryText(std::string(holdingName(named)) + " would take more than " +
                                                   std::to_string(limits_.heldMemory) + " bytes; " +
                                                   holdingAdvice(named)),
                                place_ ? place_() : -1);
  }
  account_->add(bytes, what);
}

CompileBudget::Charging::Charging(CompileBudget& budget) : previous_(chargingBudget) { chargingBudget = &budget; }

CompileBudget::Charging::~Charging() { chargingBudget = previous_; }

CompileBudget* CompileBudget::chargingOnThisThread() { return chargingBudget; }

std::shared_ptr<HeldAccount> CompileBudget::holdOnThisThread(uint64_t bytes, Holding what) {
  CompileBudget* budget = chargingBudget;
  if (!budget) return nullptr;
  budget->hold(bytes, what);
  return budget->account_;
}

std::shared_ptr<const std::string> CompileBudget::keepText(std::string text) {
  CompileBudget* budget = chargingBudget;
  if (!budget) return std::make_shared<const std::string>(std::move(text));
  const uint64_t textBytes = text.capacity() + 1;
  return std::allocate_shared<const std::string>(KeptTextAllocator<char>(budget, budget->account_, textBytes),
                                                 std::move(text));
}

void CompileBudget::requireTextLength(uint64_t bytes, const std::string& what, bool upTo) const {
  if (bytes > limits_.textBytes) throw CompileLimitException(textLengthText(bytes, limits_.textBytes, what, upTo));
}

std::string CompileBudget::outOfMemoryText() const {
  const auto [largestWhat, largestBytes] = largestHolding(*account_);
  const uint64_t besides = held();
  const uint64_t samples = sampleBytes();
  std::string detail = "the machine gave no more memory while it held " + std::to_string(sum(samples, besides)) +
                       " bytes, most of them for ";
  if (samples >= largestBytes)
    detail += "its waveforms' samples (" + std::to_string(samples) + " bytes); " + sampleAdvice;
  else
    detail += std::string(holdingName(largestWhat)) + " (" + std::to_string(largestBytes) + " bytes); " +
              holdingAdvice(largestWhat);
  return compilerMemoryText(detail);
}

void CompileBudget::requireSamples(uint64_t samples) const {
  // A count beyond any memory asks for all there is, without wrapping round.
  const uint64_t bytes = samples > most / sampleMemoryBytes(1) ? most : sampleMemoryBytes(samples);
  const uint64_t needed = sum(sampleBytes(), bytes);
  if (needed > sampleBytesLimit_)
    throw CompileLimitException(compilerMemoryText(sampleMemoryDetail(needed, sampleBytesLimit_)));
}

void CompileBudget::holdSampleBytes(uint64_t bytes) {
  account_->addSamples(bytes);
  const uint64_t held = sampleBytes();
  if (held > sampleBytesLimit_)
    throw CompileLimitException(compilerMemoryText(sampleMemoryDetail(held, sampleBytesLimit_)));
}

void CompileBudget::releaseSampleBytes(uint64_t bytes) { account_->removeSamples(bytes); }

uint64_t machineMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  uint64_t bytes = pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : most;
  rlimit space{};
  if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
    bytes = std::min<uint64_t>(bytes, space.rlim_cur);
  return bytes;
}

uint64_t deviceSampleBytes(uint64_t deviceSamples, uint64_t machineBytes) {
  const uint64_t device = deviceSamples > most / sampleMemoryBytes(1) ? most : sampleMemoryBytes(deviceSamples);
  return std::min(device, machineBytes / 2);
}

}  // namespace vexal::awg
