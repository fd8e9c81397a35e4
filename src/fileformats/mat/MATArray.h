// Numeric MAT arrays: flags, dimensions and name sub-elements followed by real and imaginary data, held
// or read from the fields of records when written.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "fileformats/mat/MATBase.h"
#include "fileformats/mat/MATTypes.h"

namespace vexal {

class MATFlags;

/// One field of every record of an array of records (the samples of a chunk): `count` values of
/// `valueSize` bytes, the first at `records + offset`, the next `stride` bytes further each.
///
/// An array can take its values from such a field instead of holding a copy: they are read when the
/// array is written, so the records must stay unchanged until then; `owner` keeps them alive.
struct MATRecordField {
  std::shared_ptr<const void> owner;
  const uint8_t* records = nullptr;
  uint64_t stride = 0;
  uint64_t offset = 0;
  uint64_t count = 0;
  uint64_t valueSize = 0;

  /// Copies the values [first, first + n) to `out`.
  void gather(uint64_t first, uint64_t n, uint8_t* out) const;
};

/// An output stream that takes the values of record fields to write later, out of sequence; arrays
/// written to any other stream write such values in place.
class MATDeferringStream : public std::ostream {
 public:
  using std::ostream::ostream;
  /// Leaves room for the field's values at the current position.
  virtual void defer(const MATRecordField& field) = 0;

 protected:
  ~MATDeferringStream() override = default;
};

/// A numeric array of element type `T` (one of the ten numeric C++ types of the format).
///
/// The default object is the empty placeholder matrix that cells and structs put at every position
/// not set. Values are held column-major and moved in, never copied.
template <typename T>
class MATArray final : public MATBase {
 public:
  /// The empty placeholder: class uint8, 0 x 0, no name, no data.
  MATArray();
  /// A real array; raises when the class does not suit `T` or the values do not fill rows x columns.
  MATArray(const std::string& name, uint64_t rows, uint64_t columns, MATArrayType_enum arrayClass,
           std::vector<T>&& real);
  /// A complex array when `imag` is not empty.
  MATArray(const std::string& name, uint64_t rows, uint64_t columns, MATArrayType_enum arrayClass,
           std::vector<T>&& real, std::vector<T>&& imag);
  /// An array whose values are fields of records, read when it is written; `imag` with a count of 0
  /// makes a real array.
  MATArray(const std::string& name, uint64_t rows, uint64_t columns, MATArrayType_enum arrayClass, MATRecordField real,
           MATRecordField imag = {});
  /// The array the reader fills after it has read `flags`.
  explicit MATArray(const MATFlags& flags);
  /// A 1 x 1 array whose value sits in a small data element.
  MATArray(const std::string& name, T value) requires(std::is_same_v<T, uint8_t> || std::is_same_v<T, uint32_t>);

  uint64_t dataSize() const override;
  void serialize(std::ostream& out) const override;
  /// Reads dimensions, name and data after the flags; a double array also takes narrower stored types.
  void deserialize(MATInput& in) override;
  void updateName(const std::string& name) override;

  /// Adds the flags, dimensions and name sub-elements and derives the data tags, byte counts and
  /// paddings from the class and the values in place.
  void assignMatrixData(const std::string& name, uint64_t rows, uint64_t columns, MATArrayType_enum arrayClass);

  /// The real or imaginary values, whether held or read from records.
  std::vector<T> realValues() const;
  std::vector<T> imagValues() const;

  bool complex = false;
  MATTag realTag;
  MATTag imagTag;
  std::vector<T> real;
  std::vector<T> imag;
  uint64_t realBytes = 0;
  uint64_t imagBytes = 0;
  uint64_t realPadding = 0;
  uint64_t imagPadding = 0;
  /// The record fields that stand in for `real` and `imag` when their counts are not 0.
  MATRecordField realField;
  MATRecordField imagField;

 private:
  void setDataTags(uint32_t arrayClass);
};

extern template class MATArray<int8_t>;
extern template class MATArray<uint8_t>;
extern template class MATArray<int16_t>;
extern template class MATArray<uint16_t>;
extern template class MATArray<int32_t>;
extern template class MATArray<uint32_t>;
extern template class MATArray<float>;
extern template class MATArray<double>;
extern template class MATArray<int64_t>;
extern template class MATArray<uint64_t>;

}  // namespace vexal
