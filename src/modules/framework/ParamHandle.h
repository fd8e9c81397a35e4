// The typed handle through which a module uses one of its own parameters.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "modules/framework/ModuleParamCoreAdvisorWave.h"
#include "modules/framework/ModuleParamNumeric.h"
#include "modules/framework/ModuleParamString.h"
#include "modules/framework/ModuleParamVector.h"

namespace vexal::detail {

/// A module's handle on one of its parameters, of the parameter's own class P: the module reads and
/// writes the parameter through it, never through the parameter's name, so that a misspelt name or a
/// value of another type does not compile. Handles are made by the declarations of
/// `ModuleParameterRegistry` and copied freely; every copy names the same parameter.
template <class P>
class ParamHandle {
 public:
  ParamHandle() = default;
  explicit ParamHandle(std::shared_ptr<P> parameter) : parameter_(std::move(parameter)) {}

  P& operator*() const { return *parameter_; }
  P* operator->() const { return parameter_.get(); }
  explicit operator bool() const { return parameter_ != nullptr; }
  const std::shared_ptr<P>& shared() const { return parameter_; }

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
  template <class V>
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
  template <class V>
  void setSilent(const V& value) const {
    if constexpr (std::is_same_v<P, ModuleParamDouble>)
      parameter_->setDoubleSilent(static_cast<double>(value));
    else if constexpr (std::is_same_v<P, ModuleParamInt>)
      parameter_->setIntSilent(static_cast<int64_t>(value));
    else
      parameter_->doSetString(value, true);
  }

 private:
  std::shared_ptr<P> parameter_;
};

using DoubleParam = ParamHandle<ModuleParamDouble>;
using IntParam = ParamHandle<ModuleParamInt>;
using StringParam = ParamHandle<ModuleParamString>;
using VectorParam = ParamHandle<ModuleParamVector<double>>;
using WaveParam = ParamHandle<ModuleParamCoreAdvisorWave>;

}  // namespace vexal::detail
