// Vector settings converted into the element type of the parameter that takes them.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "modules/framework/ModuleParamNumeric.h"
#include "modules/framework/ModuleParamVector.h"
#include "modules/framework/VectorSetting.h"
#include "qvAPI.h"

namespace vexal::detail {
namespace {

// Copies the raw bytes of the elements and labels them with the given type. The two are
// independent, so a test can present bytes under a type other than T.
template <class T>
CoreVectorData vectorOf(const std::vector<T>& elements, QVVectorElementType_enum type) {
  std::vector<uint8_t> bytes(elements.size() * sizeof(T));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!bytes.empty()) std::memcpy(bytes.data(), elements.data(), bytes.size());
  CoreVectorData value(bytes);
  value.elementType = type;
  return value;
}

// The parameter starts empty and works with the caller's mutex, which each test declares first so
// that it outlives its parameters.
template <class T>
std::shared_ptr<ModuleParamVector<T>> vectorParam(std::mutex& mutex) {
  return std::make_shared<ModuleParamVector<T>>(mutex, "v", std::vector<T>{},
                                                std::make_unique<ModuleValueRefVoid<std::vector<T>>>(), nullptr, 1);
}

TEST(VectorSettingTest, ElementsConvertByValueIntoTheParametersType) {
  std::mutex mutex;
  auto doubles = vectorParam<double>(mutex);
  applyVectorSetting(*doubles, vectorOf<uint8_t>({0xFF, 1}, QV_VECTOR_ELEMENT_TYPE_UINT8), "m/v");
  EXPECT_EQ(doubles->getVector(), (std::vector<double>{255.0, 1.0}));
  // The same byte 0xFF that was 255 as an unsigned element is -1 here: characters convert as
  // signed.
  applyVectorSetting(*doubles, vectorOf<uint8_t>({0xFF}, QV_VECTOR_ELEMENT_TYPE_ASCIIZ), "m/v");
  EXPECT_EQ(doubles->getVector(), (std::vector<double>{-1.0}));
  applyVectorSetting(*doubles, vectorOf<float>({1.5f}, QV_VECTOR_ELEMENT_TYPE_FLOAT), "m/v");
  EXPECT_EQ(doubles->getVector(), (std::vector<double>{1.5}));

  auto bytes = vectorParam<uint8_t>(mutex);
  // 2.9 is cut to 2, -1.5 to -1 whose low byte is 255, and 300 leaves 300 - 256 = 44.
  applyVectorSetting(*bytes, vectorOf<double>({2.9, -1.5, 300.0}, QV_VECTOR_ELEMENT_TYPE_DOUBLE), "m/v");
  EXPECT_EQ(bytes->getVector(), (std::vector<uint8_t>{2, 255, 44}));  // through a 32-bit integer: low bits
  applyVectorSetting(*bytes, vectorOf<uint16_t>({0x1234}, QV_VECTOR_ELEMENT_TYPE_UINT16), "m/v");
  EXPECT_EQ(bytes->getVector(), (std::vector<uint8_t>{0x34}));

  auto wide = vectorParam<uint64_t>(mutex);
  // For a 64-bit target a value beyond the range ends at the maximum instead of wrapping, and a
  // NaN becomes 0.
  applyVectorSetting(*wide, vectorOf<double>({1e30, std::nan("")}, QV_VECTOR_ELEMENT_TYPE_DOUBLE), "m/v");
  EXPECT_EQ(wide->getVector(), (std::vector<uint64_t>{UINT64_MAX, 0}));
}

TEST(VectorSettingTest, TrailingBytesAreIgnoredAndComplexVectorsGiveAnEmptyVector) {
  std::mutex mutex;
  auto doubles = vectorParam<double>(mutex);
  // Five bytes labelled as 16-bit elements: the pairs (1, 0) and (2, 0) give 1 and 2, and the
  // fifth byte makes no element.
  CoreVectorData odd = vectorOf<uint8_t>({1, 0, 2, 0, 3}, QV_VECTOR_ELEMENT_TYPE_UINT16);
  applyVectorSetting(*doubles, odd, "m/v");
  EXPECT_EQ(doubles->getVector(), (std::vector<double>{1.0, 2.0}));
  // The parameter still holds two values from the step before, so an empty result shows that the
  // setting replaced them.
  applyVectorSetting(*doubles, vectorOf<double>({1.0, 2.0}, QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE), "m/v");
  EXPECT_TRUE(doubles->getVector().empty());
}

TEST(VectorSettingTest, OnlyVectorParametersHoldVectors) {
  std::mutex mutex;
  EXPECT_TRUE(holdsVector(*vectorParam<float>(mutex)));
  ModuleParamDouble scalar(mutex, "d", 0.0, std::make_unique<ModuleValueRefVoid<double>>(), nullptr,
                           ModuleParamLimits<double>::full(), 1);
  EXPECT_FALSE(holdsVector(scalar));
}

}  // namespace
}  // namespace vexal::detail
