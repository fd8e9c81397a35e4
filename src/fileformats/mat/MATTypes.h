// Data type and array class codes of MAT version 5 files, and the codes that belong to each C++ type.
#pragma once

#include <cstdint>
#include <string_view>

namespace vexal {

/// Data types of MAT data elements (the `type` word of a tag).
enum MATDataType_enum : uint32_t {
  miINT8 = 1,
  miUINT8 = 2,
  miINT16 = 3,
  miUINT16 = 4,
  miINT32 = 5,
  miUINT32 = 6,
  miSINGLE = 7,
  miDOUBLE = 9,
  miINT64 = 12,
  miUINT64 = 13,
  miMATRIX = 14,
  miCOMPRESSED = 15,
  miUTF8 = 16,
  miUTF16 = 17,
  miUTF32 = 18,
};

/// Array classes (the low byte of an array's flags word).
enum MATArrayType_enum : uint32_t {
  mxCELL_CLASS = 1,
  mxSTRUCT_CLASS = 2,
  mxOBJECT_CLASS = 3,
  mxCHAR_CLASS = 4,
  mxSPARSE_CLASS = 5,
  mxDOUBLE_CLASS = 6,
  mxSINGLE_CLASS = 7,
  mxINT8_CLASS = 8,
  mxUINT8_CLASS = 9,
  mxINT16_CLASS = 10,
  mxUINT16_CLASS = 11,
  mxINT32_CLASS = 12,
  mxUINT32_CLASS = 13,
  mxINT64_CLASS = 14,
  mxUINT64_CLASS = 15,
};

/// Bits of the array flags word beside the class code.
inline constexpr uint32_t kMATLogicalFlag = 0x200;
inline constexpr uint32_t kMATGlobalFlag = 0x400;
inline constexpr uint32_t kMATComplexFlag = 0x800;

/// The name of a data type as the reader logs it ("miINT8" ...); "Illegal type" for any other code.
std::string_view matDataTypeName(uint32_t type);
/// The name of an array class as the reader logs it ("mxCELL_CLASS" ...); "Illegal type" for any other code.
std::string_view matArrayClassName(uint32_t arrayClass);

/// The bytes of one value of a numeric data type; 0 for a type without a value size.
uint64_t matValueSize(uint32_t type);

/// The data type and array class of the numeric element types of `MATArray<T>`.
template <typename T>
struct MATTypeOf;
template <>
struct MATTypeOf<int8_t> {
  static constexpr uint32_t type = miINT8, arrayClass = mxINT8_CLASS;
};
template <>
struct MATTypeOf<uint8_t> {
  static constexpr uint32_t type = miUINT8, arrayClass = mxUINT8_CLASS;
};
template <>
struct MATTypeOf<int16_t> {
  static constexpr uint32_t type = miINT16, arrayClass = mxINT16_CLASS;
};
template <>
struct MATTypeOf<uint16_t> {
  static constexpr uint32_t type = miUINT16, arrayClass = mxUINT16_CLASS;
};
template <>
struct MATTypeOf<int32_t> {
  static constexpr uint32_t type = miINT32, arrayClass = mxINT32_CLASS;
};
template <>
struct MATTypeOf<uint32_t> {
  static constexpr uint32_t type = miUINT32, arrayClass = mxUINT32_CLASS;
};
template <>
struct MATTypeOf<float> {
  static constexpr uint32_t type = miSINGLE, arrayClass = mxSINGLE_CLASS;
};
template <>
struct MATTypeOf<double> {
  static constexpr uint32_t type = miDOUBLE, arrayClass = mxDOUBLE_CLASS;
};
template <>
struct MATTypeOf<int64_t> {
  static constexpr uint32_t type = miINT64, arrayClass = mxINT64_CLASS;
};
template <>
struct MATTypeOf<uint64_t> {
  static constexpr uint32_t type = miUINT64, arrayClass = mxUINT64_CLASS;
};

/// Zero bytes that bring `bytes` up to the next multiple of 8.
constexpr uint64_t matPadding(uint64_t bytes) { return (8 - bytes % 8) % 8; }

/// The largest byte count and the largest dimension that the format's 32-bit fields can hold.
inline constexpr uint64_t kMATMaxBytes = 0xFFFFFFFFull;
inline constexpr uint64_t kMATMaxDimension = 0x7FFFFFFFull;

}  // namespace vexal
