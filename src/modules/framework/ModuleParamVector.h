// Module parameter holding a vector of numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "modules/framework/ModuleParamBase.h"
#include "modules/framework/ModuleValueRef.h"

namespace vexal::detail {

/// A vector parameter of elements of type T (modules use double). A scalar setting fills every
/// element and keeps the length; a vector setting replaces the whole value. A caller's NaN or infinity
/// never becomes an element of a floating-point vector: without limits there is nothing to clamp an
/// infinity to, and a module would pass such an element on into every result computed from it.
template <class T>
class ModuleParamVector final : public ModuleParamBase {
 public:
  using Vector = std::vector<T>;

  ModuleParamVector(std::mutex& mutex, const std::string& name, const Vector& initial,
                    std::unique_ptr<ModuleValueRefBase<Vector>> binding, Callback callback, int32_t flags);

  using ModuleParamBase::setDouble;
  using ModuleParamBase::setInt;
  std::shared_ptr<qvNode> toNode() const override;
  std::string typeName() const override { return "QVVectorData"; }
  void setInt(int64_t value, bool silent) override;
  void setDouble(double value, bool silent) override;
  /// A scalar that fills a floating-point vector must be a finite number.
  bool takes(double value) const override;
  /// The index of the first element a caller's vector may not hold (NaN or an infinity in a
  /// floating-point vector), or none.
  static std::optional<std::size_t> firstRefused(const Vector& value);

  const Vector& getVector() const { return value_; }
  /// Replaces the value unless it equals the current one (NaN elements never compare equal).
  void setVector(const Vector& value);

 private:
  void fill(T element);

  Vector value_;
  std::unique_ptr<ModuleValueRefBase<Vector>> binding_;
};

extern template class ModuleParamVector<uint8_t>;
extern template class ModuleParamVector<uint16_t>;
extern template class ModuleParamVector<uint32_t>;
extern template class ModuleParamVector<uint64_t>;
extern template class ModuleParamVector<float>;
extern template class ModuleParamVector<double>;

}  // namespace vexal::detail
