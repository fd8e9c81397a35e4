/*
 * Builds, sizes, writes and reads numeric arrays as MAT matrix elements. Values are either held in
 * vectors or left in records and gathered when written. The value constructors add the flags,
 * dimensions and name, check the shape, and then derive data tags, byte counts and paddings;
 * `dataSize` and `serialize` rely on those results and do not recompute them. Reading starts from
 * an object that has just its flags, fills in the rest and derives the same results again from the
 * values now held.
 */
#include "fileformats/mat/MATArray.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>

#include "fileformats/mat/MATDataPart.h"
#include "fileformats/mat/MATSubElements.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"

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
  // The type test matters: for `uint8_t` arrays miUINT8 is the normal type and the values must be
  // written as they are, while a double part gets that tag just when it is empty or all zeros.
  return std::is_same_v<T, double> && !tag.compressed && tag.type == miUINT8;
}

// Values read from records: a deferring stream fills them in later; any other stream gets them gathered
// block by block.
void writeRecordField(std::ostream& out, const MATRecordField& field) {
  if (auto* deferring = dynamic_cast<MATDeferringStream*>(&out)) return deferring->defer(field);
  constexpr uint64_t kBlock = 8192;
  std::vector<uint8_t> buffer(kBlock * field.valueSize);
  for (uint64_t first = 0; first < field.count; first += kBlock) {
    const uint64_t n = std::min(kBlock, field.count - first);
    field.gather(first, n, buffer.data());
    out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(n * field.valueSize));
  }
}

template <typename T>
void writePart(std::ostream& out, const MATTag& tag, const std::vector<T>& values, const MATRecordField& field,
               uint64_t bytes, uint64_t padding) {
  tag.write(out);
  // A small element carries its value inside the 8-byte tag, so neither data nor padding follows.
  if (tag.compressed) return;
  // Tested before the record field, because here `bytes` counts one byte per value, and writing
  // the 8-byte doubles would overrun the size in the tag.
  if (usesZeroRule<T>(tag))
    writeMATZeros(out, bytes);
  else if (field.count != 0)
    writeRecordField(out, field);
  else if (bytes != 0)
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(bytes));
  writeMATZeros(out, padding);
}

template <typename T>
std::vector<T> valuesOf(const std::vector<T>& values, const MATRecordField& field) {
  if (field.count == 0) return values;
  std::vector<T> result(field.count);
  field.gather(0, field.count, reinterpret_cast<uint8_t*>(result.data()));
  return result;
}

template <typename T>
bool allZero(const std::vector<T>& values, const MATRecordField& field) {
  // True for an empty vector, so an empty double part gets the byte type as well. Negative zero
  // compares equal to 0 and counts as zero; NaN does not.
  if (field.count == 0) return std::all_of(values.begin(), values.end(), [](T v) { return v == T(0); });
  // Gathered a block at a time, so that a long column of zeros costs one call per block, not per value.
  constexpr uint64_t kBlock = 512;
  T block[kBlock];
  for (uint64_t first = 0; first < field.count; first += kBlock) {
    const uint64_t n = std::min(kBlock, field.count - first);
    field.gather(first, n, reinterpret_cast<uint8_t*>(block));
    if (!std::all_of(block, block + n, [](T v) { return v == T(0); })) return false;
  }
  return true;
}

// Doubles may be stored in a narrower integer type, so several types are accepted; for the other
// element types the stored type must be their own. The callback raises the error for a type not
// listed.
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
MATArray<T>::MATArray() : realTag(miUINT8, 0),
                          imagTag(miUINT8, 0) {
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
    : real(std::move(realValues)),
      imag(std::move(imagValues)) {
  tag = MATTag(miMATRIX, 0);
  assignMatrixData(name, rows, columns, arrayClass);
}

template <typename T>
MATArray<T>::MATArray(const std::string& name, uint64_t rows, uint64_t columns, MATArrayType_enum arrayClass,
                      MATRecordField realValues, MATRecordField imagValues)
    : realField(std::move(realValues)),
      imagField(std::move(imagValues)) {
  tag = MATTag(miMATRIX, 0);
  // `gather` copies `valueSize` bytes per value into buffers of `T`, so a differing size would
  // overrun or misplace them. An absent imaginary field keeps its default size of 0 and is exempt;
  // the real field is checked even with a count of 0.
  if (realField.valueSize != sizeof(T) || (imagField.count != 0 && imagField.valueSize != sizeof(T)))
    throwUnsupportedMatrixType();
  assignMatrixData(name, rows, columns, arrayClass);
}

template <typename T>
MATArray<T>::MATArray(const MATFlags& flags) : complex(flags.isComplex),
                                               realTag(miUINT8, 0),
                                               imagTag(miUINT8, 0) {
  tag = MATTag(miMATRIX, 0);
  // Just the flags are known yet; `deserialize` reads the rest and later takes the class from this
  // first child.
  children = {std::make_shared<MATFlags>(flags)};
}

// The value lives in the tag alone: `real` stays empty and the byte counts stay 0, giving a
// `dataSize` of 8. A small element holds at most 4 bytes, which `uint8_t` and `uint32_t` fit.
template <typename T>
MATArray<T>::MATArray(const std::string& name,
                      T value) requires(std::is_same_v<T, uint8_t> || std::is_same_v<T, uint32_t>)
    : realTag(MATTag::small(MATTypeOf<T>::type, sizeof(T), value)),
      imagTag(MATTypeOf<T>::type, 0) {
  tag = MATTag(miMATRIX, 0);
  children = {std::make_shared<MATFlags>(MATTypeOf<T>::arrayClass), std::make_shared<MATDimension>(1, 1),
              std::make_shared<MATName>(name)};
}

template <typename T>
uint64_t MATArray<T>::dataSize() const {
  // Each part is an 8-byte tag, its data and the padding up to a multiple of 8: three int16 values
  // take 8 + 6 + 2 = 16 bytes.
  uint64_t size = 8 + realBytes + realPadding;
  if (complex) size += 8 + imagBytes + imagPadding;
  return size;
}

template <typename T>
void MATArray<T>::serialize(std::ostream& out) const {
  serializeHead(out);
  writePart(out, realTag, real, realField, realBytes, realPadding);
  if (complex) writePart(out, imagTag, imag, imagField, imagBytes, imagPadding);
}

template <typename T>
void MATArray<T>::deserialize(MATInput& in) {
  VEXAL_LOG(status) << "Deserializing MATArray.";
  const uint64_t count = readDimensionsAndName(*this, in)->count();
  readPart(in, count, realTag, real);
  if (complex) readPart(in, count, imagTag, imag);
  // The values are now held as T, so the tags become those that writing them would need.
  setDataTags(static_cast<const MATFlags&>(*children.front()).arrayClass());
}

template <typename T>
void MATArray<T>::updateName(const std::string& name) {
  renameNameChild(name);
}

// Appends the three sub-elements, so it must run once, on an object without children and with its
// values in place.
template <typename T>
void MATArray<T>::assignMatrixData(const std::string& name, uint64_t rows, uint64_t columns,
                                   MATArrayType_enum arrayClass) {
  const uint64_t realCount = real.size() + realField.count;
  const uint64_t imagCount = imag.size() + imagField.count;
  complex = imagCount != 0;
  // The class occupies the low byte of the flags word; the mask keeps other bits of `arrayClass`
  // out of it.
  children.push_back(std::make_shared<MATFlags>((arrayClass & 0xFF) | (complex ? kMATComplexFlag : 0)));
  children.push_back(std::make_shared<MATDimension>(rows, columns));
  children.push_back(std::make_shared<MATName>(name));
  // A 2 x 3 array needs exactly 6 real values, and 6 imaginary ones if it has any.
  if (rows * columns != realCount || (complex && imagCount != realCount))
    VEXAL_THROW(QVException("An array of " + std::to_string(rows) + " x " + std::to_string(columns) + " cannot hold " +
                            std::to_string(realCount) + " values."));
  setDataTags(arrayClass);
}

// Must run again whenever the values change, or the tags, byte counts and paddings no longer
// describe them.
template <typename T>
void MATArray<T>::setDataTags(uint32_t arrayClass) {
  const ClassData data = classData(arrayClass);
  if (data.type == 0 || data.valueSize != sizeof(T)) throwUnsupportedMatrixType();
  auto setPart = [&](const std::vector<T>& values, const MATRecordField& field, MATTag& partTag, uint64_t& bytes,
                     uint64_t& padding) {
    const uint64_t count = values.size() + field.count;
    bytes = data.valueSize * count;
    uint32_t type = data.type;
    // 1000 zero doubles shrink from 8000 bytes to 1000. The parts are judged separately, so one
    // may shrink while the other stays double.
    if (type == miDOUBLE && allZero(values, field)) {
      type = miUINT8;
      bytes = count;
    }
    // Checked before the cast below, which would cut a larger size to 32 bits.
    if (bytes > kMATMaxBytes)
      VEXAL_THROW(QVException("Array data of " + std::to_string(bytes) +
                              " bytes exceeds the MAT file format's limit of 4294967295 bytes."));
    partTag = MATTag(type, static_cast<uint32_t>(bytes));
    padding = matPadding(bytes);
  };
  setPart(real, realField, realTag, realBytes, realPadding);
  setPart(imag, imagField, imagTag, imagBytes, imagPadding);
}

template <typename T>
std::vector<T> MATArray<T>::realValues() const {
  return valuesOf(real, realField);
}

template <typename T>
std::vector<T> MATArray<T>::imagValues() const {
  return valuesOf(imag, imagField);
}

namespace {

template <std::size_t Size>
void gatherValues(const uint8_t* source, uint64_t stride, uint64_t n, uint8_t* out) {
  for (uint64_t i = 0; i < n; ++i) std::memcpy(out + i * Size, source + i * stride, Size);
}

}  // namespace

// No bounds are checked: `first` + `n` must not exceed `count`, and `out` needs `n` * `valueSize`
// bytes. With offset 8, stride 32 and `first` 2 the copy starts at byte 72 and goes on at 104.
void MATRecordField::gather(uint64_t first, uint64_t n, uint8_t* out) const {
  const uint8_t* source = records + offset + first * stride;
  if (stride == valueSize) return static_cast<void>(std::memcpy(out, source, n * valueSize));
  // A copy of a known size compiles to one load and store per value.
  switch (valueSize) {
  case 1: return gatherValues<1>(source, stride, n, out);
  case 2: return gatherValues<2>(source, stride, n, out);
  case 4: return gatherValues<4>(source, stride, n, out);
  case 8: return gatherValues<8>(source, stride, n, out);
  default:
    for (uint64_t i = 0; i < n; ++i) std::memcpy(out + i * valueSize, source + i * stride, valueSize);
  }
}

// The member templates are defined in this source and not in the header, so a new element type
// needs a line here for its users to link; the header declares the same ten as extern.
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
