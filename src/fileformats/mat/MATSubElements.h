// The sub-elements of MAT arrays: flags, dimensions, name, struct field names and bare numeric data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fileformats/mat/MATBase.h"

namespace vexal {

/// The array flags sub-element: the class code and the complex, global and logical bits.
class MATFlags final : public MATBase {
 public:
  MATFlags() : MATFlags(0) {}
  explicit MATFlags(uint32_t flags);

  uint64_t dataSize() const override { return 8; }
  void serialize(std::ostream& out) const override;
  /// Reads the tag and the two words.
  void deserialize(MATInput& in) override;

  uint32_t arrayClass() const { return flags & 0xFF; }

  uint32_t flags = 0;
  uint32_t reserved = 0;
  bool isComplex = false;
  bool isGlobal = false;
  bool isLogical = false;

 private:
  void decode();
};

class MATDimension;

/// Reads the dimensions and the name that follow an array's flags, appends both to the array's children
/// and returns the dimensions.
std::shared_ptr<MATDimension> readDimensionsAndName(MATBase& array, MATInput& in);

/// The dimensions sub-element; the format has room for two signed 32-bit extents.
class MATDimension final : public MATBase {
 public:
  MATDimension() : MATDimension(0, 0) {}
  /// Raises when an extent does not fit the format's signed 32-bit field.
  MATDimension(uint64_t rows, uint64_t columns);

  uint64_t dataSize() const override { return 8; }
  void serialize(std::ostream& out) const override;
  /// Reads the tag and both extents; refuses negative extents and more than two dimensions.
  void deserialize(MATInput& in) override;

  /// rows x columns, the number of elements of the array.
  uint64_t count() const { return static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns); }

  int32_t rows = 0;
  int32_t columns = 0;
};

/// The array name sub-element; a name never contains '.', which becomes '_'.
class MATName final : public MATBase {
 public:
  MATName() : MATName(std::string()) {}
  explicit MATName(std::string name);

  uint64_t dataSize() const override { return name.size(); }
  void serialize(std::ostream& out) const override;
  void deserialize(MATInput& in) override;
  void updateName(const std::string& newName) override;

  std::string name;
  uint64_t padding = 0;
};

/// The length of every struct field name, a small `miINT32` element.
class MATFieldNameLength final : public MATBase {
 public:
  MATFieldNameLength() : MATFieldNameLength(0) {}
  explicit MATFieldNameLength(uint64_t length);

  uint64_t dataSize() const override { return 0; }
  void serialize(std::ostream& out) const override;
  /// Reads the element as a numeric element and takes its first value; refuses a length of 0.
  void deserialize(MATInput& in) override;

  uint64_t length = 0;
};

/// The struct field names, each NUL-padded to the field name length.
class MATFieldNames final : public MATBase {
 public:
  MATFieldNames() = default;
  MATFieldNames(uint64_t nameLength, const std::vector<std::string>& names);

  uint64_t dataSize() const override { return names.size() * nameLength; }
  void serialize(std::ostream& out) const override;
  /// Reads the names; `nameLength` must have been set from the field name length before.
  void deserialize(MATInput& in) override;

  std::vector<std::string> names;
  uint64_t nameLength = 0;
  uint64_t padding = 0;
};

/// A bare numeric data element of one value type, made only by the reader.
template <typename T>
class MATNumeric final : public MATBase {
 public:
  MATNumeric();

  uint64_t dataSize() const override { return bytes; }
  void serialize(std::ostream& out) const override;
  /// Reads the tag and the values.
  void deserialize(MATInput& in) override;
  /// Reads the values of a tag already read.
  void readValues(const MATTag& readTag, MATInput& in);

  std::vector<T> data;
  uint64_t bytes = 0;
  uint64_t padding = 0;
};

extern template class MATNumeric<int8_t>;
extern template class MATNumeric<uint8_t>;
extern template class MATNumeric<int16_t>;
extern template class MATNumeric<uint16_t>;
extern template class MATNumeric<int32_t>;
extern template class MATNumeric<uint32_t>;
extern template class MATNumeric<float>;
extern template class MATNumeric<double>;
extern template class MATNumeric<int64_t>;
extern template class MATNumeric<uint64_t>;

}  // namespace vexal
