#include "fileformats/mat/MATArray.h"

#include <algorithm>
#include <memory>
#include <ostream>

#include "fileformats/mat/MATDataPart.h"
#include "fileformats/mat/MATSubElements.h"
#include "foundation/Exceptions.h"
#include "foundation/Logging.h"

namespace vexal {

namespace {

struct ClassData {
  uint32_t type;
  uint64_t valueSize;
};

// The data type in which each numeric or character class is written; type 0 marks classes without one.
ClassData classData(uint32_t arrayClass) {
  switch (arrayClass) {
    case mxCHAR_CLASS: return {miINT8, 1};
    case mxDOUBLE_CLASS: return {miDOUBLE, 8};
    case mxSINGLE_CLASS: return {miSINGLE, 4};
    case mxINT8_CLASS: return {miINT8, 1};
    case mxUINT8_CLASS: return {miUINT8, 1};
    case mxINT16_CLASS: return {miINT16, 2};
    case mxUINT16_CLASS: return {miUINT16, 2};
    case mxINT32_CLASS: return {miINT32, 4};
    case mxUINT32_CLASS: return {miUINT32, 4};
    case mxINT64_CLASS: return {miINT64, 8};
    case mxUINT64_CLASS: return {miUINT64, 8};
    default: return {0, 0};
  }
}

[[noreturn]] void throwUnsupportedMatrixType() { VEXAL_THROW(QVException("Not supported data type for matrix.")); }

// Zero values of a double part are written as one zero byte each, whatever their bit pattern.
template <typename T>
bool usesZeroRule(const MATTag& tag) {
  return std::is_same_v<T, double> && !tag.compressed && tag.type == miUINT8;
}

template <typename T>
void writePart(std::ostream& out, const MATTag& tag, const std::vector<T>& values, uint64_t bytes, uint64_t padding) {
  tag.write(out);
  if (tag.compressed) return;
  if (usesZeroRule<T>(tag))
    writeMATZeros(out, bytes);
  else if (bytes != 0)
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(bytes));
  writeMATZeros(out, padding);
}

template <typename T>
void readPart(MATInput& in, uint64_t count, MATTag& tag, std::vector<T>& values) {
  if constexpr (std::is_same_v<T, double>) {
    detail::readDataPart(in, count, {miUINT8, miINT16, miUINT16, miINT32, miDOUBLE}, tag, values, [](uint32_t) {
      VEXAL_THROW(QVAPIException("Unsupported compression method of double values."));
    });
  } else {
    detail::readDataPart(in, count, {MATTypeOf<T>::type}, tag, values, [](uint32_t type) {
      throwMalformedMAT("data of type " + std::string(matDataTypeName(type)) + " in an array of class " +
                        std::string(matArrayClassName(MATTypeOf<T>::arrayClass)));
    });
  }
}

}  // namespace

template <typename T>
MATArray<T>::MATArray() : realTag(miUINT8, 0), imagTag(miUINT8, 0) {
  tag = MATTag(miMATRIX, 0);
  children = {std::make_shared<MATFlags>(mxUINT8_CLASS), std::make_shared<MATDimension>(0, 0),
              std::make_shared<MATName>()};
}

template <typename T>
MATArray<T>::MATArray(const std::string& name, uint64_t rows, uint64_t columns, MATArrayType_enum arrayClass,
                      std::vector<T>&& realValues)
    : real(std::move(realValues)) {
  tag = MATTag(miMATRIX, 0);
  assignMatrixData(name, rows, columns, arrayClass);
}

template <typename T>
MATArray<T>::MATArray(const std::string& name, uint64_t rows, uint64_t columns, MATArrayType_enum arrayClass,
                      std::vector<T>&& realValues, std::vector<T>&& imagValues)
    : real(std::move(realValues)), imag(std::move(imagValues)) {
  tag = MATTag(miMATRIX, 0);
  assignMatrixData(name, rows, columns, arrayClass);
}

template <typename T>
MATArray<T>::MATArray(const MATFlags& flags) : complex(flags.isComplex), realTag(miUINT8, 0), imagTag(miUINT8, 0) {
  tag = MATTag(miMATRIX, 0);
  children = {std::make_shared<MATFlags>(flags)};
}

template <typename T>
MATArray<T>::MATArray(const std::string& name, T value)
  requires(std::is_same_v<T, uint8_t> || std::is_same_v<T, uint32_t>)
    : realTag(MATTag::small(MATTypeOf<T>::type, sizeof(T), value)), imagTag(MATTypeOf<T>::type, 0) {
  tag = MATTag(miMATRIX, 0);
  children = {std::make_shared<MATFlags>(MATTypeOf<T>::arrayClass), std::make_shared<MATDimension>(1, 1),
              std::make_shared<MATName>(name)};
}

template <typename T>
uint64_t MATArray<T>::dataSize() const {
  uint64_t size = 8 + realBytes + realPadding;
  if (complex) size += 8 + imagBytes + imagPadding;
  return size;
}

template <typename T>
void MATArray<T>::serialize(std::ostream& out) const {
  serializeHead(out);
  writePart(out, realTag, real, realBytes, realPadding);
  if (complex) writePart(out, imagTag, imag, imagBytes, imagPadding);
}

template <typename T>
void MATArray<T>::deserialize(MATInput& in) {
  VEXAL_LOG(status) << "Deserializing MATArray.";
  auto dimensions = std::make_shared<MATDimension>();
  dimensions->deserialize(in);
  auto name = std::make_shared<MATName>();
  name->deserialize(in);
  children.push_back(dimensions);
  children.push_back(name);
  const uint64_t count = dimensions->count();
  readPart(in, count, realTag, real);
  if (complex) readPart(in, count, imagTag, imag);
  // The values are now held as T, so the tags become those that writing them would need.
  setDataTags(static_cast<const MATFlags&>(*children.front()).arrayClass());
}

template <typename T>
void MATArray<T>::updateName(const std::string& name) {
  renameNameChild(name);
}

template <typename T>
void MATArray<T>::assignMatrixData(const std::string& name, uint64_t rows, uint64_t columns,
                                   MATArrayType_enum arrayClass) {
  complex = !imag.empty();
  children.push_back(std::make_shared<MATFlags>((arrayClass & 0xFF) | (complex ? kMATComplexFlag : 0)));
  children.push_back(std::make_shared<MATDimension>(rows, columns));
  children.push_back(std::make_shared<MATName>(name));
  if (rows * columns != real.size() || (complex && imag.size() != real.size()))
    VEXAL_THROW(QVException("An array of " + std::to_string(rows) + " x " + std::to_string(columns) + " cannot hold " +
                            std::to_string(real.size()) + " values."));
  setDataTags(arrayClass);
}

template <typename T>
void MATArray<T>::setDataTags(uint32_t arrayClass) {
  const ClassData data = classData(arrayClass);
  if (data.type == 0 || data.valueSize != sizeof(T)) throwUnsupportedMatrixType();
  auto setPart = [&](const std::vector<T>& values, MATTag& partTag, uint64_t& bytes, uint64_t& padding) {
    bytes = data.valueSize * values.size();
    uint32_t type = data.type;
    if (type == miDOUBLE && std::all_of(values.begin(), values.end(), [](T v) { return v == T(0); })) {
      type = miUINT8;
      bytes = values.size();
    }
    if (bytes > kMATMaxBytes)
      VEXAL_THROW(QVException("Array data of " + std::to_string(bytes) +
                              " bytes exceeds the MAT file format's limit of 4294967295 bytes."));
    partTag = MATTag(type, static_cast<uint32_t>(bytes));
    padding = matPadding(bytes);
  };
  setPart(real, realTag, realBytes, realPadding);
  setPart(imag, imagTag, imagBytes, imagPadding);
}

template class MATArray<int8_t>;
template class MATArray<uint8_t>;
template class MATArray<int16_t>;
template class MATArray<uint16_t>;
template class MATArray<int32_t>;
template class MATArray<uint32_t>;
template class MATArray<float>;
template class MATArray<double>;
template class MATArray<int64_t>;
template class MATArray<uint64_t>;

}  // namespace vexal
