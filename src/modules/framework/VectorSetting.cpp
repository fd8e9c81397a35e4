// Conversion of vector settings into the element type of their parameter.
#include "modules/framework/VectorSetting.h"

#include <cstring>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/utilities/VectorElementType.h"
#include "modules/framework/ModuleParamVector.h"
#include "modules/framework/VectorElementConversion.h"

namespace vexal::detail {

namespace {

/// Calls `action` with the parameter as the vector parameter of its element type; false for any other.
template <class Action>
bool withVectorParameter(ModuleParamBase& parameter, Action&& action) {
  // The type_identity arguments only carry the element types into the lambda. The fold over ||
  // tries one cast after another and stops at the first that fits, so the action runs at most
  // once; when no cast fits, the result is false.
  return [&]<class... T>(std::type_identity<T>...) {
    return (... || [&] {
      auto* vector = dynamic_cast<ModuleParamVector<T>*>(&parameter);
      if (vector) action(*vector);
      return vector != nullptr;
    }());
  }(std::type_identity<uint8_t>{}, std::type_identity<uint16_t>{}, std::type_identity<uint32_t>{},
         std::type_identity<uint64_t>{}, std::type_identity<float>{}, std::type_identity<double>{});
}

// Reads the bytes as Source elements and appends each one converted. The division drops an
// incomplete last element: 10 bytes of float give 2 elements. Copying with memcpy avoids reading
// through a pointer that may not be aligned for Source.
template <class Target, class Source>
void appendConverted(const std::vector<uint8_t>& bytes, std::vector<Target>& out) {
  const std::size_t count = bytes.size() / sizeof(Source);
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Source element;
    std::memcpy(&element, bytes.data() + i * sizeof(Source), sizeof(Source));
    out.push_back(convertElement<Target>(element));
  }
}

// Target comes from the parameter and is fixed at compile time, while the source type is known
// only from the value, hence the switch.
template <class Target>
std::vector<Target> convertedElements(const CoreVectorData& value) {
  std::vector<Target> out;
  const std::vector<uint8_t>& bytes = *value.data();
  switch (value.elementType) {
  case QV_VECTOR_ELEMENT_TYPE_UINT8: appendConverted<Target, uint8_t>(bytes, out); break;
  case QV_VECTOR_ELEMENT_TYPE_UINT16: appendConverted<Target, uint16_t>(bytes, out); break;
  case QV_VECTOR_ELEMENT_TYPE_UINT32: appendConverted<Target, uint32_t>(bytes, out); break;
  case QV_VECTOR_ELEMENT_TYPE_UINT64: appendConverted<Target, uint64_t>(bytes, out); break;
  case QV_VECTOR_ELEMENT_TYPE_FLOAT: appendConverted<Target, float>(bytes, out); break;
  case QV_VECTOR_ELEMENT_TYPE_DOUBLE: appendConverted<Target, double>(bytes, out); break;
  // Text bytes are signed here: byte 200 is read as -56, which a double parameter receives as -56
  // and an 8-bit one as 200 again.
  case QV_VECTOR_ELEMENT_TYPE_ASCIIZ: appendConverted<Target, int8_t>(bytes, out); break;
  default: break;  // complex elements have no value a real vector could take
  }
  return out;
}

}  // namespace

bool holdsVector(const ModuleParamBase& parameter) {
  // The cast removes const only to share the lookup; the empty action leaves the parameter
  // unchanged.
  return withVectorParameter(const_cast<ModuleParamBase&>(parameter), [](auto&) {});
}

void applyVectorSetting(ModuleParamBase& parameter, const CoreVectorData& value, const std::string& name) {
  // The returned flag is dropped, so a parameter that is no vector of these types is left as it is
  // without an error; holdsVector tells the two cases apart beforehand.
  withVectorParameter(parameter, [&]<class T>(ModuleParamVector<T>& vector) {
    const std::vector<T> elements = convertedElements<T>(value);
    // The check looks at the converted elements because these are what gets stored: a double too
    // large for float can turn infinite in the conversion, and a NaN meant for an integer
    // parameter has already become 0. Throwing before setVector keeps the old value.
    if (const auto refused = ModuleParamVector<T>::firstRefused(elements))
      VEXAL_THROW(QVAPIException("Module parameter " + name + " must hold finite numbers only; element " +
                                 std::to_string(*refused) + " is NaN or infinite."));
    vector.setVector(elements);
  });
}

}  // namespace vexal::detail
