// Module parameter holding a vector of numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/framework/ModuleParamBase.h"
#include "modules/framework/ModuleValueRef.h"

namespace vexal::detail {

/// A vector parameter of elements of type T (modules use double). A scalar setting fills every
/// element and keeps the length; a vector setting replaces the whole value.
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
