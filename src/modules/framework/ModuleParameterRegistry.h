// The parameters of one module: the declarations that make them, and their registry by path.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "modules/framework/ParamHandle.h"

namespace vexal::detail {

/// A reaction that takes the value the parameter held before the change.
template <class F, class T>
concept ReactionToPrevious = !std::invocable<F> && std::invocable<F, T>;

/// The change reaction of a numeric parameter: a function without arguments, or one that takes the
/// value the parameter held before the change (of the parameter's type T), for reactions that compare
/// old and new.
template <class T>
struct ChangeReaction {
  ChangeReaction() = default;
  ChangeReaction(std::nullptr_t) {}
  template <std::invocable F>
  ChangeReaction(F reaction) : plain(std::move(reaction)) {}
  template <ReactionToPrevious<T> F>
  ChangeReaction(F reaction) : fromPrevious(std::move(reaction)) {}

  std::function<void()> plain;
  std::function<void(T)> fromPrevious;
};

/// Limits, flags and change reaction of a numeric parameter; T is double or int64_t. Written with
/// designated initialisers: `{.limits = {0, 8}, .onChange = [this] { ... }}`, or
/// `.onChange = [this](int64_t previous) { ... }`.
template <class T>
struct NumberParamOptions {
  ModuleParamLimits<T> limits = ModuleParamLimits<T>::full();
  int32_t flags = kParamSettable;
  ChangeReaction<T> onChange = nullptr;
};

/// Flags and change reaction of a text or vector parameter.
struct ParamOptions {
  int32_t flags = kParamSettable;
  std::function<void()> onChange = nullptr;
};

namespace param_kinds {

/// The parameter class, value type and options of a member or value of type M.
template <class M, class = void>
struct Of;
template <>
struct Of<double> {
  using Param = ModuleParamDouble;
  using Options = NumberParamOptions<double>;
};
template <class M>
struct Of<M, std::enable_if_t<std::is_integral_v<M>>> {
  using Param = ModuleParamInt;
  using Options = NumberParamOptions<int64_t>;
};
template <>
struct Of<std::string> {
  using Param = ModuleParamString;
  using Options = ParamOptions;
};
template <>
struct Of<std::vector<double>> {
  using Param = ModuleParamVector<double>;
  using Options = ParamOptions;
};

}  // namespace param_kinds

/// The options of a parameter declared on a member or value of type M.
template <class M>
using ParamOptionsOf = typename param_kinds::Of<M>::Options;
/// The handle of a parameter declared on a member or value of type M.
template <class M>
using ParamHandleOf = ParamHandle<typename param_kinds::Of<M>::Param>;

/// Every parameter of one module, filed under its path ("/" and its name), with the mutex that guards
/// their values. A module declares each parameter once, in its constructor, and keeps the handle:
///
///     startParam_ = parameters().bound("start", start_, {.limits = {0.0, 200.0}, .onChange = ...});
///     statusParam_ = parameters().unbound<int64_t>("status", 0, {.flags = kParamReadOnly});
///
/// A bound parameter mirrors every accepted value into the module's member (double, an integer type
/// or bool, std::string, std::vector<double>), which the module's thread reads; an unbound one holds
/// the value alone, and every accepted change counts as a change. The initial value is the member's
/// (bool as 0 or 1), or the given one; it is neither clamped nor written back. The registry does not
/// change while the module runs, so both threads read it without a lock.
class ModuleParameterRegistry {
 public:
  using Map = std::map<std::string, std::shared_ptr<ModuleParamBase>>;

  ModuleParameterRegistry() = default;
  ModuleParameterRegistry(const ModuleParameterRegistry&) = delete;
  ModuleParameterRegistry& operator=(const ModuleParameterRegistry&) = delete;

  /// A parameter bound to `member`: every value it accepts is written into the member, and its change
  /// reaction runs, on the thread that sets it (callers' settings are applied by the module's thread
  /// at its next step). The member need not outlive the registry (a module's own members die before
  /// the registry of its base), but it must live as long as anything can set the parameter: the
  /// module object stops the module's thread before it lets the implementation go, and nothing sets a
  /// parameter once that thread has stopped.
  template <class M>
  ParamHandleOf<M> bound(const std::string& name, M& member, ParamOptionsOf<M> options = {}) {
    using Param = typename param_kinds::Of<M>::Param;
    if constexpr (std::is_same_v<M, double> || std::is_same_v<M, std::string> ||
                  std::is_same_v<M, std::vector<double>>) {
      return make<Param>(name, member, std::make_unique<ModuleValueRef<M>>(&member), std::move(options));
    } else {
      const int64_t initial = std::is_same_v<M, bool> ? (member ? 1 : 0) : static_cast<int64_t>(member);
      return make<Param>(name, initial, std::make_unique<ModuleValueIntRef<M>>(&member), std::move(options));
    }
  }

  /// A parameter that holds its value itself; V (double, int64_t, std::string, std::vector<double>) is
  /// named at the call.
  template <class V>
  ParamHandleOf<V> unbound(const std::string& name, std::type_identity_t<V> initial, ParamOptionsOf<V> options = {}) {
    static_assert(!std::is_integral_v<V> || std::is_same_v<V, int64_t>, "integer parameters hold int64_t");
    using Param = typename param_kinds::Of<V>::Param;
    return make<Param>(name, std::move(initial), std::make_unique<ModuleValueRefVoid<V>>(), std::move(options));
  }

  /// The result wave of a control advisor: read-only, published with `setWave`.
  WaveParam wave(const std::string& name, int32_t flags = kParamReadOnly) {
    return add(std::make_shared<ModuleParamCoreAdvisorWave>(mutex_, name, flags));
  }

  /// The parameter under the key, or null.
  std::shared_ptr<ModuleParamBase> find(const std::string& key) const {
    const auto found = parameters_.find(key);
    return found == parameters_.end() ? nullptr : found->second;
  }
  /// Every parameter in key order.
  const Map& all() const { return parameters_; }
  /// Guards the values; held while API threads read them out.
  std::mutex& mutex() { return mutex_; }

 private:
  template <class Param, class Initial, class Binding, class Options>
  ParamHandle<Param> make(const std::string& name, Initial initial, std::unique_ptr<Binding> binding, Options options) {
    if constexpr (std::is_same_v<Options, ParamOptions>) {
      return add(std::make_shared<Param>(mutex_, name, std::move(initial), std::move(binding),
                                         std::move(options.onChange), options.flags));
    } else if (options.onChange.fromPrevious) {
      auto remembering = std::make_unique<ModuleValueRefRemembering<decltype(initial)>>(std::move(binding), initial);
      const auto* previous = remembering.get();  // owned by the parameter, as the reaction is
      ModuleParamBase::Callback reaction = [previous, react = std::move(options.onChange.fromPrevious)] {
        react(previous->previous());
      };
      return add(std::make_shared<Param>(mutex_, name, initial, std::move(remembering), std::move(reaction),
                                         options.limits, options.flags));
    } else {
      return add(std::make_shared<Param>(mutex_, name, initial, std::move(binding), std::move(options.onChange.plain),
                                         options.limits, options.flags));
    }
  }

  /// Files the parameter under its path and makes it reported. A path is declared once: handles point
  /// at the parameter the registry keeps.
  template <class Param>
  ParamHandle<Param> add(std::shared_ptr<Param> parameter) {
    parameter->enableReporting();
    Param& added = *parameter;
    if (!parameters_.emplace(parameter->path(), std::move(parameter)).second)
      throw std::logic_error("module parameter " + added.path() + " declared twice");
    return ParamHandle<Param>(added);
  }

  std::mutex mutex_;
  Map parameters_;
};

}  // namespace vexal::detail
