// Clamping setters and node read-out of the double and integer module parameters.
#include "modules/framework/ModuleParamNumeric.h"

#include <cmath>

#include "nodes/qvData.h"

namespace vexal::detail {

namespace {

/// The value inside the limits, with the clamp warning when it was outside. NaN passes unchanged.
template <class T>
T clamped(T value, const ModuleParamLimits<T>& limits, const std::string& path) {
  if (value < limits.min) {
    logClamped(limits.minMessage, path, value, limits.min);
    return limits.min;
  }
  if (value > limits.max) {
    logClamped(limits.maxMessage, path, value, limits.max);
    return limits.max;
  }
  return value;
}

}  // namespace

ModuleParamDouble::ModuleParamDouble(std::mutex& mutex, const std::string& name, double initial,
                                     std::unique_ptr<ModuleValueRefBase<double>> binding, Callback callback,
                                     const ModuleParamLimits<double>& limits, int32_t flags)
    : ModuleParamBase(mutex, name, flags, std::move(callback)),
      value_(initial),
      binding_(std::move(binding)),
      limits_(limits) {}

std::shared_ptr<qvNode> ModuleParamDouble::toNode() const {
  return std::make_shared<qvData<CoreDouble>>(false, CoreDouble(0, value_));
}

void ModuleParamDouble::setInt(int64_t value, bool silent) { setDouble(static_cast<double>(value), silent); }

void ModuleParamDouble::setDouble(double value, bool silent) {
  const double stored = clamped(value, limits_, path());
  // The request, not the clamped value, decides: a request beyond a limit the value already sits at
  // still counts as a change.
  const bool changed = hasValueChanged(value_, value);
  bool memberChanged = false;
  {
    const std::lock_guard<std::mutex> lock(mutex());
    value_ = stored;
    if (changed) memberChanged = binding_->set(value_);
  }
  if (changed) markChanged();
  if (memberChanged && !silent) invokeCallback();
}

bool ModuleParamDouble::takes(double value) const { return !std::isnan(value); }

ModuleParamInt::ModuleParamInt(std::mutex& mutex, const std::string& name, int64_t initial,
                               std::unique_ptr<ModuleValueRefBase<int64_t>> binding, Callback callback,
                               const ModuleParamLimits<int64_t>& limits, int32_t flags)
    : ModuleParamBase(mutex, name, flags, std::move(callback)),
      value_(initial),
      binding_(std::move(binding)),
      limits_(limits) {}

std::shared_ptr<qvNode> ModuleParamInt::toNode() const {
  return std::make_shared<qvData<CoreInteger>>(false, CoreInteger(value_));
}

void ModuleParamInt::setInt(int64_t value, bool silent) {
  if (value == value_) return;
  const int64_t stored = clamped(value, limits_, path());
  bool memberChanged = false;
  {
    const std::lock_guard<std::mutex> lock(mutex());
    value_ = stored;
    memberChanged = binding_->set(value_);
  }
  if (memberChanged && !silent) invokeCallback();
  markChanged();
}

void ModuleParamInt::setDouble(double value, bool silent) {
  // 2^63 is exactly representable; every double below it (and at or above -2^63) fits.
  constexpr double kLimit = 9223372036854775808.0;
  const bool fits = !std::isnan(value) && value < kLimit && value >= -kLimit;
  setInt(fits ? static_cast<int64_t>(value) : std::numeric_limits<int64_t>::min(), silent);
}

void ModuleParamInt::setQuiet(int64_t value) {
  {
    const std::lock_guard<std::mutex> lock(mutex());
    value_ = value;
  }
  markChanged();
}

}  // namespace vexal::detail
