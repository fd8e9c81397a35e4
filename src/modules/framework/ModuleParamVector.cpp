// Setters and node read-out of the vector module parameter, for the six element types settings can carry.
#include "modules/framework/ModuleParamVector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "modules/framework/VectorElementConversion.h"
#include "nodes/qvData.h"
#include "qvAPI.h"

namespace vexal::detail {

namespace {

// Keeps a numeric vector as the parameter's value and turns it into a node for readers. A scalar
// setting is converted to the element type and written over the existing elements, while a vector
// setting is compared first and then replaces value and bound member together. Writes to the value
// happen under the shared mutex, and the change reaction runs after it is released.
template <class T>
constexpr QVVectorElementType_enum elementTypeOf() {
  // Any type not named here falls through to double, so a new element type needs its own branch.
  if constexpr (std::is_same_v<T, uint8_t>)
    return QV_VECTOR_ELEMENT_TYPE_UINT8;
  else if constexpr (std::is_same_v<T, uint16_t>)
    return QV_VECTOR_ELEMENT_TYPE_UINT16;
  else if constexpr (std::is_same_v<T, uint32_t>)
    return QV_VECTOR_ELEMENT_TYPE_UINT32;
  else if constexpr (std::is_same_v<T, uint64_t>)
    return QV_VECTOR_ELEMENT_TYPE_UINT64;
  else if constexpr (std::is_same_v<T, float>)
    return QV_VECTOR_ELEMENT_TYPE_FLOAT;
  else
    return QV_VECTOR_ELEMENT_TYPE_DOUBLE;
}

/// Equal length and elements; floating-point elements compare exactly, and NaN equals nothing.
template <class T>
bool sameElements(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

}  // namespace

template <class T>
ModuleParamVector<T>::ModuleParamVector(std::mutex& mutex, const std::string& name, const Vector& initial,
                                        std::unique_ptr<ModuleValueRefBase<Vector>> binding, Callback callback,
                                        int32_t flags)
    : ModuleParamBase(mutex, name, flags, std::move(callback)),
      value_(initial),
      binding_(std::move(binding)) {}

template <class T>
std::shared_ptr<qvNode> ModuleParamVector<T>::toNode() const {
  // Takes no lock itself: CoreModuleImpl::get holds the parameters' mutex around the call. Three
  // doubles become 24 bytes.
  std::vector<uint8_t> bytes(value_.size() * sizeof(T));
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(bytes.data(), value_.data(), bytes.size());
  CoreVectorData vector(bytes);
  // The raw bytes don't tell their element type, so it travels beside them.
  vector.elementType = elementTypeOf<T>();
  return std::make_shared<qvData<CoreVectorData>>(false, vector);
}

template <class T>
void ModuleParamVector<T>::fill(T element) {
  const std::lock_guard<std::mutex> lock(mutex());
  std::fill(value_.begin(), value_.end(), element);
}

template <class T>
void ModuleParamVector<T>::setInt(int64_t value, bool) {
  fill(convertElement<T>(static_cast<double>(value)));
}

template <class T>
void ModuleParamVector<T>::setDouble(double value, bool) {
  fill(convertElement<T>(value));
}

template <class T>
bool ModuleParamVector<T>::takes(double value) const {
  // Integer vectors accept every double here, leaving NaN and infinity to convertElement.
  return !std::is_floating_point_v<T> || std::isfinite(value);
}

template <class T>
std::optional<std::size_t> ModuleParamVector<T>::firstRefused(const Vector& value) {
  if constexpr (std::is_floating_point_v<T>) {
    // For {1.0, NaN, infinity} the result is 1.
    for (std::size_t i = 0; i < value.size(); ++i)
      if (!std::isfinite(value[i])) return i;
  }
  return std::nullopt;
}

template <class T>
void ModuleParamVector<T>::setVector(const Vector& value) {
  logDeprecated();
  // 0.0 and -0.0 compare equal, so swapping one for the other changes nothing.
  if (sameElements(value, value_)) return;
  bool memberChanged = false;
  {
    const std::lock_guard<std::mutex> lock(mutex());
    value_ = value;
    memberChanged = binding_->set(value_);
  }
  markChanged();
  // Runs unlocked because std::mutex is not recursive: a reaction that locks it again would
  // deadlock.
  if (memberChanged) invokeCallback();
}

// The header declares these instantiations extern, so both lists must match or users of a missing
// type fail to link.
template class ModuleParamVector<uint8_t>;
template class ModuleParamVector<uint16_t>;
template class ModuleParamVector<uint32_t>;
template class ModuleParamVector<uint64_t>;
template class ModuleParamVector<float>;
template class ModuleParamVector<double>;

}  // namespace vexal::detail
