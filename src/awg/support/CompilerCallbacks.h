// The hooks through which a compilation reports progress and learns it is cancelled.
#pragma once

namespace vexal::awg {

/// Tells a running compilation to stop: `cancel` returns true (or throws the
/// caller's interrupt exception) once the user cancelled.
class CancelCallback {
 public:
  virtual ~CancelCallback() = default;
  virtual bool cancel() const = 0;
};

/// Progress hook of a compilation; the base class does nothing.
class ProgressCallback {
 public:
  virtual ~ProgressCallback() = default;
  virtual void progress(double /*fraction*/) {}
};

}  // namespace vexal::awg
