// The hooks through which a compilation or an image transfer of the AWG module learns that it is
// interrupted, and through which a transfer reports how far it is.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "awg/support/CompilerCallbacks.h"
#include "connection/ClientConnection.h"

namespace vexal::detail {

/// The time of the last call, and the debug note when the caller let a long time pass.
class CallGap {
 public:
  CallGap();
  /// Notes the call; logs "<owner> was not called for N ms." after half a second without a call.
  void note(const char* owner);

 private:
  int64_t last_;
};

/// Ends a compilation when the module's interrupt flag is set: "Compiler interrupted.".
class CompilerCancelCallback final : public awg::CancelCallback {
 public:
  explicit CompilerCancelCallback(const std::atomic<bool>& interrupt) : interrupt_(interrupt) {}
  bool cancel() const override;

 private:
  const std::atomic<bool>& interrupt_;
  mutable CallGap gap_;
};

/// Ends an image transfer when the module's interrupt flag is set: "File upload interrupted.".
class ElfUploadCancelCallback final : public CancelCallback {
 public:
  explicit ElfUploadCancelCallback(const std::atomic<bool>& interrupt) : interrupt_(interrupt) {}
  bool cancel() override;

 private:
  const std::atomic<bool>& interrupt_;
  CallGap gap_;
};

/// Publishes a core's transfer as the first fifth of its share of the module's progress, at most
/// once per 101 ms.
class ElfUploadProgressCallback final : public ProgressCallback {
 public:
  ElfUploadProgressCallback(std::function<void(double)> publish, uint64_t cores, uint64_t position);
  void progress(double fraction) override;

 private:
  std::function<void(double)> publish_;
  int64_t last_;
  uint64_t cores_;
  uint64_t position_;
};

}  // namespace vexal::detail
