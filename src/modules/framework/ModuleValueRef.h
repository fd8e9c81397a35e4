// Bindings that mirror a module parameter's value into a member of the module implementation.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "modules/framework/ModuleParamBase.h"

namespace vexal::detail {

/// Mirrors an accepted parameter value into its target and tells whether the target changed; a
/// binding may first adjust the value in place, which the parameter then keeps.
template <class T>
class ModuleValueRefBase {
 public:
  virtual ~ModuleValueRefBase() = default;
  virtual bool set(T& value) = 0;
};

/// A member of type T (double or string) that takes every accepted value.
template <class T>
class ModuleValueRef final : public ModuleValueRefBase<T> {
 public:
  explicit ModuleValueRef(T* member) : member_(member) {}

  bool set(T& value) override {
    if constexpr (std::is_same_v<T, double>) {
      const T old = *member_;
      *member_ = value;
      return hasValueChanged(old, value);
    } else {
      // Compared in place: a text may be long, and an equal one is not copied again.
      if (*member_ == value) return false;
      *member_ = value;
      return true;
    }
  }

 private:
  T* member_;
};

/// An integer-like member (bool, int, int64_t, unsigned int or uint64_t) bound to a 64-bit parameter.
/// The unsigned members take the value clamped to 0 .. 4294967295, which the parameter then holds;
/// a 32-bit int member takes it clamped to its own range, so that parameter and member agree.
template <class M>
class ModuleValueIntRef final : public ModuleValueRefBase<int64_t> {
 public:
  explicit ModuleValueIntRef(M* member) : member_(member) {}

  bool set(int64_t& value) override {
    const M old = *member_;
    if constexpr (std::is_same_v<M, bool>) {
      *member_ = value != 0;
    } else if constexpr (std::is_same_v<M, int>) {
      value = clampTo(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
      *member_ = static_cast<int>(value);
    } else if constexpr (std::is_same_v<M, int64_t>) {
      *member_ = value;
    } else {
      static_assert(std::is_same_v<M, unsigned int> || std::is_same_v<M, uint64_t>, "unsupported member type");
      value = clampTo(value, 0, std::numeric_limits<uint32_t>::max());
      *member_ = static_cast<M>(value);
    }
    return *member_ != old;
  }

 private:
  static int64_t clampTo(int64_t value, int64_t low, int64_t high) {
    return value < low ? low : (value > high ? high : value);
  }

  M* member_;
};

/// No member: the parameter alone holds the value, and every accepted change counts as a change.
template <class T>
class ModuleValueRefVoid final : public ModuleValueRefBase<T> {
 public:
  bool set(T&) override { return true; }
};

/// Another binding, which also keeps the value the parameter held before the last value it took, for a
/// change reaction that compares old and new.
template <class T>
class ModuleValueRefRemembering final : public ModuleValueRefBase<T> {
 public:
  ModuleValueRefRemembering(std::unique_ptr<ModuleValueRefBase<T>> binding, T initial)
      : binding_(std::move(binding)),
        current_(initial),
        previous_(std::move(initial)) {}

  bool set(T& value) override {
    previous_ = current_;
    const bool changed = binding_->set(value);
    current_ = value;  // as the binding adjusted it
    return changed;
  }
  const T& previous() const { return previous_; }

 private:
  std::unique_ptr<ModuleValueRefBase<T>> binding_;
  T current_;
  T previous_;
};

}  // namespace vexal::detail
