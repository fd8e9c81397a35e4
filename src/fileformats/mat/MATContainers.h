// MAT cell arrays and struct arrays: elements that hold further arrays.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fileformats/mat/MATBase.h"

namespace vexal {

class MATFlags;

/// A cell array of rows x columns arrays, stored column-major after the flags, dimensions and name.
class MATCell final : public MATBase {
 public:
  /// Every position holds one shared empty placeholder until it is set.
  MATCell(const std::string& name, uint64_t rows, uint64_t columns);
  /// The cell the reader fills after it has read `flags`.
  explicit MATCell(const MATFlags& flags);

  uint64_t dataSize() const override { return 0; }
  void serialize(std::ostream& out) const override;
  /// Reads dimensions, name and every cell element.
  void deserialize(MATInput& in) override;
  void updateName(const std::string& name) override;

  /// Puts `element` at cell position `index` (column-major), which must exist.
  void setCell(uint64_t index, std::shared_ptr<MATBase> element);

  uint64_t rows = 0;
  uint64_t columns = 0;
  uint64_t headerCount = 1;
};

/// A struct array: rows x columns elements, each with one value per field name.
///
/// At the top of a file a 1 x 1 struct stands for its fields: each becomes a variable of its own.
class MATStruct final : public MATBase {
 public:
  /// `names` holds `fieldCount` NUL-terminated field names.
  MATStruct(const std::string& name, uint64_t rows, uint64_t columns, uint64_t fieldCount, const char* const* names);
  /// Every field of every element holds one shared empty placeholder until it is set. Raises when a
  /// field name occurs twice, since readers keep only one of them.
  MATStruct(const std::string& name, uint64_t rows, uint64_t columns, const std::vector<std::string>& names);
  /// The struct the reader fills after it has read `flags`.
  explicit MATStruct(const MATFlags& flags);

  uint64_t dataSize() const override { return 0; }
  void serialize(std::ostream& out) const override;
  /// Reads dimensions, name, field names and every field value.
  void deserialize(MATInput& in) override;
  /// A struct of at most one row and one column writes only its field values, each under its name.
  void serializeElement(std::ostream& out) const override;
  /// Whether `serializeElement` writes the field values as variables of their own.
  bool writesFieldsAsVariables() const { return rows <= 1 && columns <= 1; }
  void updateName(const std::string& name) override;

  /// Stores `element` as field `field` of struct element (row, column) and gives it the field's name.
  void setField(uint64_t row, uint64_t column, uint64_t field, std::shared_ptr<MATBase> element);

  uint64_t rows = 0;
  uint64_t columns = 0;
  uint64_t fieldCount = 0;
  uint64_t headerCount = 1;
  std::vector<std::string> fieldNames;
};

}  // namespace vexal
