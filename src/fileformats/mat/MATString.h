// MAT character arrays (one row of 16-bit character codes) and logical scalars.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fileformats/mat/MATBase.h"

namespace vexal {

/// A 1 x n character array; each byte of the text becomes one character code of its unsigned value.
class MATString final : public MATBase {
 public:
  /// The array the reader fills: flags of the character class only.
  MATString();
  MATString(const std::string& name, const std::string& text);

  uint64_t dataSize() const override { return 8 + bytes + padding; }
  void serialize(std::ostream& out) const override;
  /// Reads dimensions, name and the characters, stored as 8- or 16-bit codes or as UTF-8.
  void deserialize(MATInput& in) override;
  void updateName(const std::string& name) override;

  MATTag dataTag;
  std::vector<uint16_t> data;
  uint64_t bytes = 0;
  uint64_t padding = 0;

 private:
  void setDataTag();
};

/// A logical array; the system writes only 1 x 1 logical values (class uint8 with the logical flag).
template <typename T>
class MATLogicArray final : public MATBase {
 public:
  MATLogicArray(const std::string& name, uint8_t value);

  uint64_t dataSize() const override { return 8 + bytes + padding; }
  void serialize(std::ostream& out) const override;
  /// Reads dimensions, name and one byte per value.
  void deserialize(MATInput& in) override;
  void updateName(const std::string& name) override;

  MATTag dataTag;
  std::vector<uint8_t> data;
  uint64_t bytes = 0;
  uint64_t padding = 0;
};

extern template class MATLogicArray<bool>;

}  // namespace vexal
