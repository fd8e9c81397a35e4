// Numeric MAT arrays: flags, dimensions and name sub-elements followed by real and imaginary data.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "fileformats/mat/MATBase.h"
#include "fileformats/mat/MATTypes.h"

namespace vexal {

class MATFlags;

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
  /// The array the reader fills after it has read `flags`.
  explicit MATArray(const MATFlags& flags);
  /// A 1 x 1 array whose value sits in a small data element.
  MATArray(const std::string& name, T value)
    requires(std::is_same_v<T, uint8_t> || std::is_same_v<T, uint32_t>);

  uint64_t dataSize() const override;
  void serialize(std::ostream& out) const override;
  /// Reads dimensions, name and data after the flags; a double array also takes narrower stored types.
  void deserialize(MATInput& in) override;
  void updateName(const std::string& name) override;

  /// Adds the flags, dimensions and name sub-elements and derives the data tags, byte counts and
  /// paddings from the class and the values in place.
  void assignMatrixData(const std::string& name, uint64_t rows, uint64_t columns, MATArrayType_enum arrayClass);

  bool complex = false;
  MATTag realTag;
  MATTag imagTag;
  std::vector<T> real;
  std::vector<T> imag;
  uint64_t realBytes = 0;
  uint64_t imagBytes = 0;
  uint64_t realPadding = 0;
  uint64_t imagPadding = 0;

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
