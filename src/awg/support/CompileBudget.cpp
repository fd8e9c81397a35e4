#include "awg/support/CompileBudget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace vexal::awg {
namespace {

constexpr uint64_t most = std::numeric_limits<uint64_t>::max();

uint64_t sum(uint64_t a, uint64_t b) { return b > most - a ? most : a + b; }

const char* holdingName(Holding what) {
  switch (what) {
  case Holding::messages: return "its messages";
  case Holding::texts: return "the label names and message texts of its instructions";
  case Holding::flowGraph: return "the flow graph of its statements";
  case Holding::waveforms: return "the records of its waveforms (without their samples)";
  case Holding::programEntries: return "the instructions, labels and branches it makes";
  }
  return "its data";
}

std::string sampleMemoryDetail(uint64_t bytes, uint64_t limit) {
  return "its waveforms' samples would take " + std::to_string(bytes) + " bytes, at most " + std::to_string(limit) +
         " may be held";
}

}  // namespace

void CompileBudget::start(const CompileLimits& limits, uint64_t sampleBytes) {
  limits_ = limits;
  total_ = 0;
  // The compiler asks the cancellation itself before the evaluation.
  nextPoll_ = std::min(pollUnits, sum(limits.work, 1));
  spent_ = {};
  spenders_.clear();
  limitPlace_ = -1;
  // The waveforms and their samples stay with the wavetables that hold them;
  // all else a compilation held is gone with it.
  for (size_t k = 0; k < holdingCount; ++k)
    if (static_cast<Holding>(k) != Holding::waveforms) {
      heldTotal_ -= held_[k];
      held_[k] = 0;
    }
  sampleBytesLimit_ = sampleBytes;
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

void CompileBudget::hold(uint64_t bytes, Holding what) {
  held_[static_cast<size_t>(what)] += bytes;
  heldTotal_ = sum(heldTotal_, bytes);
  // Reported where the memory is asked for again and again, as the work.
  if (heldTotal_ > limits_.heldMemory)
    throw CompileLimitException(compilerMemoryText(std::string(holdingName(what)) + " would take more than " +
                                                   std::to_string(limits_.heldMemory) + " bytes"),
                                place_ ? place_() : -1);
}

void CompileBudget::release(uint64_t bytes, Holding what) {
  uint64_t& kept = held_[static_cast<size_t>(what)];
  bytes = std::min(bytes, kept);
  kept -= bytes;
  heldTotal_ -= bytes;
}

void CompileBudget::requireSamples(uint64_t samples) const {
  // A count beyond any memory asks for all there is, without wrapping round.
  const uint64_t bytes = samples > most / sampleMemoryBytes(1) ? most : sampleMemoryBytes(samples);
  const uint64_t needed = sum(sampleBytes_, bytes);
  if (needed > sampleBytesLimit_)
    throw CompileLimitException(compilerMemoryText(sampleMemoryDetail(needed, sampleBytesLimit_)));
}

void CompileBudget::holdSampleBytes(uint64_t bytes) {
  sampleBytes_ = sum(sampleBytes_, bytes);
  if (sampleBytes_ > sampleBytesLimit_)
    throw CompileLimitException(compilerMemoryText(sampleMemoryDetail(sampleBytes_, sampleBytesLimit_)));
}

void CompileBudget::releaseSampleBytes(uint64_t bytes) { sampleBytes_ -= std::min(bytes, sampleBytes_); }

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
