// Module parameters holding a double or a 64-bit integer, clamped to their limits.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "modules/framework/ModuleParamBase.h"
#include "modules/framework/ModuleValueRef.h"

namespace vexal::detail {

/// The range a numeric parameter clamps settings into, with optional messages of its own (static
/// texts in the format of `logClamped`) for clamping to the minimum and to the maximum.
template <class T>
struct ModuleParamLimits {
  ModuleParamLimits(T minimum, T maximum, const char* minimumMessage = nullptr, const char* maximumMessage = nullptr)
      : min(minimum),
        max(maximum),
        minMessage(minimumMessage),
        maxMessage(maximumMessage) {}

  /// The whole range of the type: nothing is ever clamped.
  static ModuleParamLimits full() { return {std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max()}; }

  T min;
  T max;
  const char* minMessage;
  const char* maxMessage;
};

/// A double parameter. A setting is clamped (with a warning), stored, and mirrored into the binding
/// when it differs from the current value by more than the relative tolerance. A caller's NaN is refused
/// before it is applied (`takes`); infinities are clamped to the limits, which are finite, like any
/// number beyond them. Module code may still publish NaN or an infinity as a result.
class ModuleParamDouble final : public ModuleParamBase {
 public:
  ModuleParamDouble(std::mutex& mutex, const std::string& name, double initial,
                    std::unique_ptr<ModuleValueRefBase<double>> binding, Callback callback,
                    const ModuleParamLimits<double>& limits, int32_t flags);

  using ModuleParamBase::setDouble;
  using ModuleParamBase::setInt;
  std::shared_ptr<qvNode> toNode() const override;
  std::string typeName() const override { return "Double"; }
  void setInt(int64_t value, bool silent) override;
  void setDouble(double value, bool silent) override;
  bool takes(double value) const override;

  /// The value; read without the mutex by module code on the module thread.
  double getDouble() const { return value_; }
  void setDoubleSilent(double value) { setDouble(value, true); }

 private:
  double value_;
  std::unique_ptr<ModuleValueRefBase<double>> binding_;
  ModuleParamLimits<double> limits_;
};

/// A 64-bit integer parameter. A setting equal to the value does nothing at all; otherwise it is
/// clamped, stored and always handed to the binding, which may adjust it.
class ModuleParamInt final : public ModuleParamBase {
 public:
  ModuleParamInt(std::mutex& mutex, const std::string& name, int64_t initial,
                 std::unique_ptr<ModuleValueRefBase<int64_t>> binding, Callback callback,
                 const ModuleParamLimits<int64_t>& limits, int32_t flags);

  using ModuleParamBase::setDouble;
  using ModuleParamBase::setInt;
  std::shared_ptr<qvNode> toNode() const override;
  std::string typeName() const override { return "Integer (64 bit)"; }
  void setInt(int64_t value, bool silent) override;
  /// Truncates toward zero; NaN and values beyond the 64-bit range become the smallest integer.
  void setDouble(double value, bool silent) override;

  int64_t getInt() const { return value_; }
  double getIntAsDouble() const { return static_cast<double>(value_); }
  const ModuleParamLimits<int64_t>& limits() const { return limits_; }
  void setIntSilent(int64_t value) { setInt(value, true); }
  /// Publishes a status value: stored and marked changed, nothing else.
  void setQuiet(int64_t value);

 private:
  int64_t value_;
  std::unique_ptr<ModuleValueRefBase<int64_t>> binding_;
  ModuleParamLimits<int64_t> limits_;
};

}  // namespace vexal::detail
