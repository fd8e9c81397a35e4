// The typed handle through which a module uses one of its own parameters.
#pragma once

#include <concepts>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "modules/framework/ModuleParamCoreAdvisorWave.h"
#include "modules/framework/ModuleParamNumeric.h"
#include "modules/framework/ModuleParamString.h"
#include "modules/framework/ModuleParamVector.h"

namespace vexal::detail {

/// Whether a value of type V is one that module code sets on a parameter of class P: a double parameter
/// takes floating-point numbers, an integer parameter integers (a flag as 0 or 1), a text parameter
/// texts and a vector parameter vectors of doubles, so that a fraction never lands in an integer
/// parameter and a flag never in a double parameter.
template <class V, class P>
concept ValueOfParameter = (std::is_same_v<P, ModuleParamDouble> && std::floating_point<V>) ||
                           (std::is_same_v<P, ModuleParamInt> && std::integral<V>) ||
                           (std::is_same_v<P, ModuleParamString> && std::convertible_to<const V&, std::string>) ||
                           (std::is_same_v<P, ModuleParamVector<double>> &&
                            std::convertible_to<const V&, std::vector<double>>);
/// The values set without the change reaction: those of numbers and texts.
template <class V, class P>
concept SilentValueOfParameter = ValueOfParameter<V, P> && !std::is_same_v<P, ModuleParamVector<double>>;

/// A module's handle on one of its parameters, of the parameter's own class P: the module reads and
/// writes the parameter through it, never through the parameter's name, so that a misspelt name or a
/// value of another type does not compile. Handles are made by the declarations of
/// `ModuleParameterRegistry`, which owns the parameter for the life of the module, and copied freely;
/// every copy names the same parameter.
template <class P>
class ParamHandle {
 public:
  ParamHandle() = default;
  explicit ParamHandle(P& parameter) : parameter_(&parameter) {}

  P& operator*() const { return *parameter_; }
  P* operator->() const { return parameter_; }
  explicit operator bool() const { return parameter_ != nullptr; }

  /// The value as the parameter holds it (read without the parameter mutex: module thread).
  auto value() const {
    if constexpr (std::is_same_v<P, ModuleParamDouble>)
      return parameter_->getDouble();
    else if constexpr (std::is_same_v<P, ModuleParamInt>)
      return parameter_->getInt();
    else if constexpr (std::is_same_v<P, ModuleParamString>)
      return parameter_->getString();
    else
      return parameter_->getVector();
  }

  /// Sets the value as module code does: clamped to the limits, mirrored into the bound member, and
  /// the change reaction runs when the member changed (numbers and texts log no deprecation notice).
  template <ValueOfParameter<P> V>
  void set(const V& value) const {
    if constexpr (std::is_same_v<P, ModuleParamDouble>)
      parameter_->setDouble(static_cast<double>(value), false);
    else if constexpr (std::is_same_v<P, ModuleParamInt>)
      parameter_->setInt(static_cast<int64_t>(value), false);
    else if constexpr (std::is_same_v<P, ModuleParamString>)
      parameter_->setString(value);
    else
      parameter_->setVector(value);
  }

  /// As `set`, without the change reaction (numbers and texts).
  template <SilentValueOfParameter<P> V>
  void setSilent(const V& value) const {
    if constexpr (std::is_same_v<P, ModuleParamDouble>)
      parameter_->setDoubleSilent(static_cast<double>(value));
    else if constexpr (std::is_same_v<P, ModuleParamInt>)
      parameter_->setIntSilent(static_cast<int64_t>(value));
    else
      parameter_->doSetString(value, true);
  }

 private:
  P* parameter_ = nullptr;
};

using DoubleParam = ParamHandle<ModuleParamDouble>;
using IntParam = ParamHandle<ModuleParamInt>;
using StringParam = ParamHandle<ModuleParamString>;
using VectorParam = ParamHandle<ModuleParamVector<double>>;
using WaveParam = ParamHandle<ModuleParamCoreAdvisorWave>;

}  // namespace vexal::detail
