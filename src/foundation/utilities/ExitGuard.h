// Scope guard that runs a stored action once when it goes out of scope.
#pragma once

#include <functional>
#include <utility>

namespace vexal {

/// Runs its action when destroyed, however the scope is left. An empty action makes the destructor
/// throw std::bad_function_call, so a guard built from nothing is noticed rather than ignored.
class ExitGuard {
 public:
  explicit ExitGuard(std::function<void()> action) : action_(std::move(action)) {}
  ~ExitGuard() noexcept(false) { action_(); }

  ExitGuard(const ExitGuard&) = delete;
  ExitGuard& operator=(const ExitGuard&) = delete;

 private:
  std::function<void()> action_;
};

}  // namespace vexal
