/*
 * Builds, reads, fills and writes cell and struct arrays, whose children vector holds a few
 * describing elements first and the contained arrays after them. headerCount marks where the
 * contained arrays begin, and the setters count from it. An array made by size starts out with
 * placeholders that the setters replace. An array made for reading starts with its flags alone and
 * gets its dimensions, name and contents from one call of deserialize.
 */
#include "fileformats/mat/MATContainers.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "fileformats/mat/MATArray.h"
#include "fileformats/mat/MATInput.h"
#include "fileformats/mat/MATReader.h"
#include "fileformats/mat/MATSubElements.h"
#include "fileformats/mat/MATTypes.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"

namespace vexal {

namespace {

std::shared_ptr<MATBase> placeholder() { return std::make_shared<MATArray<uint8_t>>(); }

// Each element occupies at least its 8-byte tag, so a count beyond that is refused before any loop or
// allocation that it would size.
void checkElementCount(uint64_t count, uint64_t perPosition, const MATInput& in, const char* what) {
  // Dividing the bytes avoids the product count x perPosition, which could overflow. With 800
  // bytes left and 4 fields per position, 800 / 8 / 4 allows at most 25 positions.
  if (perPosition != 0 && count > in.remaining() / 8 / perPosition)
    throwMalformedMAT(std::string(what) + " of " + std::to_string(count) + " elements in " +
                      std::to_string(in.remaining()) + " bytes");
}

}  // namespace

// --- MATCell

MATCell::MATCell(const std::string& name, uint64_t rows, uint64_t columns)
    : rows(rows),
      columns(columns),
      headerCount(3) {
  tag = MATTag(miMATRIX, 0);
  children = {std::make_shared<MATFlags>(mxCELL_CLASS), std::make_shared<MATDimension>(rows, columns),
              std::make_shared<MATName>(name)};
  // resize copies one pointer into every new position, so a large cell costs a single placeholder;
  // setCell swaps the pointer and leaves the placeholder to the others.
  children.resize(headerCount + rows * columns, placeholder());
}

MATCell::MATCell(const MATFlags& flags) {
  tag = MATTag(miMATRIX, 0);
  children = {std::make_shared<MATFlags>(flags)};
}

void MATCell::serialize(std::ostream& out) const { serializeHead(out); }

void MATCell::deserialize(MATInput& in) {
  VEXAL_LOG(status) << "Deserializing MATCell.";
  const auto dimensions = readDimensionsAndName(*this, in);
  // The flags came with the constructor, the dimensions and name with the call above; the cell
  // elements follow these three.
  headerCount = 3;
  rows = static_cast<uint64_t>(dimensions->rows);
  columns = static_cast<uint64_t>(dimensions->columns);
  const uint64_t count = dimensions->count();
  checkElementCount(count, 1, in, "a cell");
  children.reserve(headerCount + count);
  for (uint64_t i = 0; i < count; ++i) children.push_back(readElement(in));
}

void MATCell::updateName(const std::string& name) { renameNameChild(name); }

// Unlike setField, this leaves the element's own name as it is. A position past the end raises
// through at.
void MATCell::setCell(uint64_t index, std::shared_ptr<MATBase> element) {
  children.at(headerCount + index) = std::move(element);
}

// --- MATStruct

namespace {

// The texts are copied, so the caller's array need not outlive the call.
std::vector<std::string> namesFromArray(uint64_t fieldCount, const char* const* names) {
  return std::vector<std::string>(names, names + fieldCount);
}

}  // namespace

MATStruct::MATStruct(const std::string& name, uint64_t rows, uint64_t columns, uint64_t fieldCount,
                     const char* const* names)
    : MATStruct(name, rows, columns, namesFromArray(fieldCount, names)) {}

MATStruct::MATStruct(const std::string& name, uint64_t rows, uint64_t columns, const std::vector<std::string>& names)
    : rows(rows),
      columns(columns),
      fieldCount(names.size()),
      headerCount(5),
      fieldNames(names) {
  tag = MATTag(miMATRIX, 0);
  std::set<std::string> unique;
  uint64_t longest = 0;
  for (const std::string& field : names) {
    if (!unique.insert(field).second)
      VEXAL_THROW(QVException("The struct field name '" + field + "' occurs more than once."));
    longest = std::max<uint64_t>(longest, field.size());
  }
  // Each name gets a slot as wide as the longest one plus its terminating NUL: "re" and "imag"
  // give 4 + 1 = 5 bytes.
  children = {std::make_shared<MATFlags>(mxSTRUCT_CLASS), std::make_shared<MATDimension>(rows, columns),
              std::make_shared<MATName>(name), std::make_shared<MATFieldNameLength>(longest + 1),
              std::make_shared<MATFieldNames>(longest + 1, names)};
  children.resize(headerCount + rows * columns * fieldCount, placeholder());
}

MATStruct::MATStruct(const MATFlags& flags) {
  tag = MATTag(miMATRIX, 0);
  children = {std::make_shared<MATFlags>(flags)};
}

void MATStruct::serialize(std::ostream& out) const { serializeHead(out); }

void MATStruct::serializeElement(std::ostream& out) const {
  // On the other path the struct's own tag and describing elements are left out. A 0 x 0 struct
  // has no field values and so writes nothing.
  if (!writesFieldsAsVariables()) return serialize(out);
  for (uint64_t i = headerCount; i < children.size(); ++i) existingChild(children[i]).serialize(out);
}

void MATStruct::deserialize(MATInput& in) {
  VEXAL_LOG(status) << "Deserializing MATStruct.";
  const auto dimensions = readDimensionsAndName(*this, in);
  auto length = std::make_shared<MATFieldNameLength>();
  length->deserialize(in);
  auto names = std::make_shared<MATFieldNames>();
  // The names element needs the slot width before it reads, so the length element is read first
  // and its value handed over.
  names->nameLength = length->length;
  names->deserialize(in);
  children.push_back(length);
  children.push_back(names);
  headerCount = 5;
  rows = static_cast<uint64_t>(dimensions->rows);
  columns = static_cast<uint64_t>(dimensions->columns);
  fieldNames = names->names;
  fieldCount = fieldNames.size();
  const uint64_t count = dimensions->count();
  // Without fields no values follow, whatever the dimensions say; the struct keeps its rows and
  // columns and only the five describing children.
  if (fieldCount == 0) return;
  checkElementCount(count, fieldCount, in, "a struct");
  children.reserve(headerCount + count * fieldCount);
  for (uint64_t i = 0; i < count * fieldCount; ++i) children.push_back(readElement(in));
}

void MATStruct::updateName(const std::string& name) { renameNameChild(name); }

void MATStruct::setField(uint64_t row, uint64_t column, uint64_t field, std::shared_ptr<MATBase> element) {
  // Struct elements lie column-major in the file, as every array's elements do.
  const uint64_t index = column * rows + row;
  // Row and column are checked separately because a bad row could still hit a valid position: with
  // 2 rows, (2, 0) gives index 2, which is element (0, 1).
  if (row >= rows || column >= columns || field >= fieldCount || field >= fieldNames.size())
    throw std::out_of_range("invalid vector subscript");
  // All fields of one element lie together. With 2 rows and 3 fields, field 1 of element (1, 2)
  // has index 2 * 2 + 1 = 5 and position 5 * 3 + 5 + 1 = 21.
  const uint64_t position = index * fieldCount + headerCount + field;
  children.at(position) = element;
  // This renames the shared element itself, so one element stored under two fields carries the
  // name given last.
  element->updateName(fieldNames[field]);
}

}  // namespace vexal
