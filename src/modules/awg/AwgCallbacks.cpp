/*
 * Callbacks polled during a compilation or an image transfer. The two cancel callbacks watch an
 * interrupt flag owned elsewhere and end the work by throwing, so they never return true; the
 * progress callback scales and thins out the reports it gets.
 */
#include "modules/awg/AwgCallbacks.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"

namespace vexal::detail {

namespace {

// The steady clock is not affected by changes of the system time, so differences are never
// negative.
int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A caller that asks less often than this keeps the module from reacting to its users.
constexpr int64_t kLongGapNs = 501'000'000;
// The progress parameter changes at most this often while an image is sent.
constexpr int64_t kProgressIntervalNs = 101'000'000;

}  // namespace

// The time before the first call counts as a gap too.
CallGap::CallGap() : last_(nowNanoseconds()) {}

void CallGap::note(const char* owner) {
  const int64_t now = nowNanoseconds();
  if (now - last_ >= kLongGapNs) {
    VEXAL_LOG(debug) << owner << " was not called for " << (now - last_) / 1'000'000 << " ms.";
  }
  last_ = now;
}

bool CompilerCancelCallback::cancel() const {
  gap_.note("CompilerCancelCallback");
  if (!interrupt_.load()) return false;
  VEXAL_LOG(status) << "Compiler interrupted";
  VEXAL_THROW(QVInterruptException("Compiler interrupted."));
}

bool ElfUploadCancelCallback::cancel() {
  gap_.note("ElfUploadCancelCallback");
  if (!interrupt_.load()) return false;
  VEXAL_THROW(QVInterruptException("File upload interrupted."));
}

ElfUploadProgressCallback::ElfUploadProgressCallback(std::function<void(double)> publish, uint64_t cores,
                                                     uint64_t position)
    : publish_(std::move(publish)),
      last_(nowNanoseconds()),
      cores_(cores),
      position_(position) {}

void ElfUploadProgressCallback::progress(double fraction) {
  const int64_t now = nowNanoseconds();
  // A report that comes too early is dropped, not kept for later; this includes any in the first
  // 101 ms after construction.
  if (now - last_ < kProgressIntervalNs) return;
  const double n = cores_ == 0 ? 1.0 : static_cast<double>(cores_);
  // With 4 cores, position 1 and fraction 0.5 this gives (1 + 0.1) / 4 = 0.275.
  const double value = (static_cast<double>(position_) + 0.2 * fraction) / n;
  publish_(std::clamp(value, 0.0, 0.98));
  VEXAL_LOG(debug) << "Progress : " << fraction << ", " << 0.2 * fraction << ", " << value;
  last_ = now;
}

}  // namespace vexal::detail
