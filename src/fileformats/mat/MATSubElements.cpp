/*
 * Writes and reads the parts that make up a MAT array: flags, dimensions, names, field name lists
 * and numeric data. Each part reads its tag first, checks type and size, and only then takes the
 * values from the tag itself or from the input. Array, field and length parts are brought to one
 * fixed tag form after reading, while numeric data keeps the form it was read in. For field names,
 * the name length has to be known before the names can be split.
 */
#include "fileformats/mat/MATSubElements.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "fileformats/mat/MATDataPart.h"
#include "fileformats/mat/MATInput.h"
#include "fileformats/mat/MATReader.h"
#include "fileformats/mat/MATTypes.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"

namespace vexal {

namespace {

void writeWords(std::ostream& out, uint32_t first, uint32_t second) {
  // Both words go out in a single write, in the byte order of the machine, and fill one 8-byte
  // unit.
  const uint32_t words[2] = {first, second};
  out.write(reinterpret_cast<const char*>(words), sizeof words);
}

std::string dotsToUnderscores(std::string name) {
  // MATLAB variable names cannot contain dots, so "a.b" is stored as "a_b".
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

// A tag that must be in the normal form, of the given type and byte count.
void expectTag(const MATTag& tag, uint32_t type, uint32_t bytes, const char* what) {
  if (tag.compressed || tag.type != type || tag.bytes != bytes)
    throwMalformedMAT(std::string(what) + " with the tag " + std::string(matDataTypeName(tag.type)) + " of " +
                      std::to_string(tag.bytes) + " bytes");
}

// Text from a name element's tag, which may be in either form; names are bytes, signed or not.
std::string readText(const MATTag& tag, MATInput& in, const char* what) {
  if (tag.type != miINT8 && tag.type != miUINT8)
    throwMalformedMAT(std::string(what) + " of type " + std::string(matDataTypeName(tag.type)));
  // In the small form the text lies in the tag, so nothing more is read and there is no padding to
  // skip.
  if (tag.compressed) return std::string(reinterpret_cast<const char*>(smallElementBytes(tag)), tag.bytes);
  // The requirement comes before the allocation, so a huge byte count in a damaged tag is tested
  // before memory is taken for it.
  in.require(tag.bytes);
  std::string text(tag.bytes, '\0');
  in.read(text.data(), tag.bytes);
  in.skipPadding(tag.bytes);
  return text;
}

// The first value of a field name length element of any integer type up to 32 bits.
int64_t firstIntegerValue(const uint8_t* bytes, uint32_t type) {
  // The caller must have made sure that `bytes` holds a full value of this type. The 64-bit result
  // keeps signed and unsigned input apart: the bits 0xFFFFFFFF give -1 as miINT32 but 4294967295
  // as miUINT32.
  switch (type) {
  case miINT8: return static_cast<int8_t>(bytes[0]);
  case miUINT8: return bytes[0];
  case miINT16: {
    int16_t v;
    // Copying avoids reading through a cast pointer, which would need suitable alignment.
    std::memcpy(&v, bytes, 2);
    return v;
  }
  case miUINT16: {
    uint16_t v;
    std::memcpy(&v, bytes, 2);
    return v;
  }
  case miINT32: {
    int32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
  }
  case miUINT32: {
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
  }
  default: throwMalformedMAT("field name length of type " + std::string(matDataTypeName(type)));
  }
}

}  // namespace

// --- MATFlags

MATFlags::MATFlags(uint32_t flags) : flags(flags) {
  tag = MATTag(miUINT32, 0);
  decode();
}

void MATFlags::decode() {
  // The three booleans are derived from `flags`, so this has to run again after any change to that
  // word. Setting a boolean alone does not alter what is written.
  isComplex = (flags & kMATComplexFlag) != 0;
  isGlobal = (flags & kMATGlobalFlag) != 0;
  isLogical = (flags & kMATLogicalFlag) != 0;
}

void MATFlags::serialize(std::ostream& out) const {
  tag.write(out);
  writeWords(out, flags, reserved);
}

void MATFlags::deserialize(MATInput& in) {
  readTag(in, tag);
  expectTag(tag, miUINT32, 8, "array flags");
  flags = in.readWord();
  // The second word is kept and written back as it was read.
  reserved = in.readWord();
  decode();
  VEXAL_LOG(status) << "Deserialized MATFlags: Type: " << matArrayClassName(arrayClass())
                    << ", complex: " << (isComplex ? 1 : 0) << ", global: " << (isGlobal ? 1 : 0)
                    << ", logical: " << (isLogical ? 1 : 0) << ".";
}

// --- MATDimension

MATDimension::MATDimension(uint64_t rows, uint64_t columns) {
  tag = MATTag(miINT32, 0);
  // The extents are checked as 64-bit values because the cast below would turn 2147483648 into a
  // negative number.
  for (uint64_t extent : {rows, columns})
    if (extent > kMATMaxDimension)
      VEXAL_THROW(QVException("An array extent of " + std::to_string(extent) +
                              " exceeds the MAT file format's limit of 2147483647."));
  this->rows = static_cast<int32_t>(rows);
  this->columns = static_cast<int32_t>(columns);
}

void MATDimension::serialize(std::ostream& out) const {
  tag.write(out);
  writeWords(out, static_cast<uint32_t>(rows), static_cast<uint32_t>(columns));
}

void MATDimension::deserialize(MATInput& in) {
  VEXAL_LOG(status) << "Deserializing MATDimensions.";
  readTag(in, tag);
  // Comes before the general tag check to give a clearer message for arrays of higher rank: 12
  // bytes mean three dimensions. Without it, such input would still be refused by expectTag.
  if (!tag.compressed && tag.type == miINT32 && tag.bytes > 8 && tag.bytes % 4 == 0)
    throwMalformedMAT("an array of " + std::to_string(tag.bytes / 4) + " dimensions, where only two are supported");
  expectTag(tag, miINT32, 8, "array dimensions");
  rows = static_cast<int32_t>(in.readWord());
  columns = static_cast<int32_t>(in.readWord());
  // The format stores extents as signed numbers, so a negative one can be read and has to be
  // stopped before an element count is derived from it.
  if (rows < 0 || columns < 0)
    throwMalformedMAT("negative array dimensions " + std::to_string(rows) + " x " + std::to_string(columns));
}

std::shared_ptr<MATDimension> readDimensionsAndName(MATBase& array, MATInput& in) {
  auto dimensions = std::make_shared<MATDimension>();
  dimensions->deserialize(in);
  auto name = std::make_shared<MATName>();
  name->deserialize(in);
  // The children are added only after both parts have been read, so a failure in either leaves the
  // array's list as it was. Dimensions go before the name, as in the file.
  array.children.push_back(dimensions);
  array.children.push_back(name);
  return dimensions;
}

// --- MATName

MATName::MATName(std::string name) : name(dotsToUnderscores(std::move(name))), padding(matPadding(this->name.size())) {
  tag = MATTag(miINT8, 0);
}

void MATName::serialize(std::ostream& out) const {
  tag.write(out);
  out.write(name.data(), static_cast<std::streamsize>(name.size()));
  writeMATZeros(out, padding);
}

void MATName::deserialize(MATInput& in) {
  VEXAL_LOG(status) << "Deserializing MATName.";
  readTag(in, tag);
  // A name that is read keeps its dots; they are replaced only in the constructor and in
  // updateName.
  name = readText(tag, in, "array name");
  // Held in the form the writer uses, whatever form and padding the input had.
  tag = MATTag(tag.type, tag.bytes);
  padding = matPadding(name.size());
}

void MATName::updateName(const std::string& newName) {
  name = dotsToUnderscores(newName);
  // Padding depends on the length and must follow every change of name: 5 bytes need 3 more to
  // reach a multiple of 8.
  padding = matPadding(name.size());
}

// --- MATFieldNameLength

MATFieldNameLength::MATFieldNameLength(uint64_t length) : length(length) {
  // A 4-byte value fits in the small form, so the whole element is the tag, and serialize writes
  // nothing else.
  tag = MATTag::small(miINT32, 4, static_cast<uint32_t>(length));
}

void MATFieldNameLength::serialize(std::ostream& out) const { tag.write(out); }

void MATFieldNameLength::deserialize(MATInput& in) {
  VEXAL_LOG(status) << "Deserializing MATNumeric.";
  readTag(in, tag);
  const uint64_t size = tag.valueSize();
  // Makes sure a whole value is present before firstIntegerValue reads 1, 2 or 4 bytes.
  if (tag.bytes < size) throwMalformedMAT("field name length without a value");
  const uint8_t* bytes = smallElementBytes(tag);
  // Declared outside the branch because `bytes` may point into it until the value has been
  // extracted.
  std::vector<uint8_t> stored;
  if (!tag.compressed) {
    in.require(tag.bytes);
    stored.resize(tag.bytes);
    in.read(stored.data(), tag.bytes);
    in.skipPadding(tag.bytes);
    bytes = stored.data();
  }
  // This must happen before the tag is replaced below, since in the small form `bytes` points into
  // that tag.
  const int64_t value = firstIntegerValue(bytes, tag.type);
  // A zero length leaves no room for names, and a negative one would become huge in the unsigned
  // cast.
  if (value < 1) throwMalformedMAT("field name length " + std::to_string(value));
  length = static_cast<uint64_t>(value);
  tag = MATTag::small(miINT32, 4, static_cast<uint32_t>(length));
  VEXAL_LOG(status) << "Deserialized MATFieldNameLength: " << length << ".";
}

// --- MATFieldNames

MATFieldNames::MATFieldNames(uint64_t nameLength, const std::vector<std::string>& names)
    : names(names),
      nameLength(nameLength),
      padding(matPadding(nameLength * names.size())) {
  // Names are packed without gaps between the fixed-width slots, so padding applies to the block
  // as a whole: three slots of 5 bytes make 15 and need 1 more.
  tag = MATTag(miINT8, 0);
}

void MATFieldNames::serialize(std::ostream& out) const {
  tag.write(out);
  for (const std::string& name : names) {
    // A name longer than its slot is cut, and one that fills it has no terminating zero. With a
    // slot of 4, "x" is written as one byte and three zeros.
    const uint64_t kept = std::min<uint64_t>(name.size(), nameLength);
    out.write(name.data(), static_cast<std::streamsize>(kept));
    writeMATZeros(out, nameLength - kept);
  }
  writeMATZeros(out, padding);
}

void MATFieldNames::deserialize(MATInput& in) {
  readTag(in, tag);
  // The length must have been set on this object beforehand; zero would also make the remainder
  // below undefined.
  if (nameLength == 0) throwMalformedMAT("field names without a field name length");
  const std::string all = readText(tag, in, "field names");
  tag = MATTag(tag.type, tag.bytes);
  if (all.size() % nameLength != 0)
    throwMalformedMAT("field names of " + std::to_string(all.size()) + " bytes for the name length " +
                      std::to_string(nameLength));
  names.clear();
  for (uint64_t offset = 0; offset < all.size(); offset += nameLength) {
    const std::string field = all.substr(offset, nameLength);
    // Cuts the slot at its first zero. With a length of 4, the bytes "ab", two zeros, "xyz", one
    // zero give "ab" and "xyz". A slot without a zero is kept whole, as find then returns npos.
    names.push_back(field.substr(0, field.find('\0')));
  }
  padding = matPadding(nameLength * names.size());
  VEXAL_LOG(status) << "Deserialized MATFieldNames.";
  for (const std::string& name : names) {
    VEXAL_LOG(status) << name;
  }
}

// --- MATNumeric

template <typename T>
MATNumeric<T>::MATNumeric() {
  tag = MATTag(MATTypeOf<T>::type, 0);
}

template <typename T>
void MATNumeric<T>::serialize(std::ostream& out) const {
  tag.write(out);
  // In the small form the values have already gone out inside the tag.
  if (!tag.compressed && !data.empty())
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(bytes));
  writeMATZeros(out, padding);
}

template <typename T>
void MATNumeric<T>::deserialize(MATInput& in) {
  VEXAL_LOG(status) << "Deserializing MATNumeric.";
  MATTag read;
  // The tag goes into a local first, so the member tag is replaced only after the checks pass and
  // the values are read.
  readTag(in, read);
  readValues(read, in);
}

template <typename T>
void MATNumeric<T>::readValues(const MATTag& readTag, MATInput& in) {
  // The stored type must match T exactly; no conversion between numeric types takes place.
  if (readTag.type != MATTypeOf<T>::type)
    throwMalformedMAT("numeric data of type " + std::string(matDataTypeName(readTag.type)) + " read as " +
                      std::string(matDataTypeName(MATTypeOf<T>::type)));
  // For double, 24 bytes give three values, while 10 bytes are refused because 2 would be left
  // over.
  if (readTag.bytes % sizeof(T) != 0)
    throwMalformedMAT(std::to_string(readTag.bytes) + " bytes of " + std::string(matDataTypeName(readTag.type)) +
                      " data, not a whole number of values");
  detail::readDataValues(in, readTag.bytes / sizeof(T), readTag, data);
  tag = readTag;
  // In the small form the 8-byte tag is the whole element, so neither data bytes nor padding may
  // be counted or written after it.
  bytes = readTag.compressed ? 0 : readTag.bytes;
  padding = readTag.compressed ? 0 : matPadding(readTag.bytes);
}

// The template bodies are in this source file, so a further value type needs its own line here as
// well as a MATTypeOf entry.
template class MATNumeric<int8_t>;
template class MATNumeric<uint8_t>;
template class MATNumeric<int16_t>;
template class MATNumeric<uint16_t>;
template class MATNumeric<int32_t>;
template class MATNumeric<uint32_t>;
template class MATNumeric<float>;
template class MATNumeric<double>;
template class MATNumeric<int64_t>;
template class MATNumeric<uint64_t>;

}  // namespace vexal
