// The columns of one element type that one write puts below a node group, handed out block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "fileformats/hdf5/ColumnTypes.h"

namespace vexal {

/// What every column set is, whatever its element type: something a writer can own.
class ColumnSetBase {
 public:
  virtual ~ColumnSetBase() = default;
};

/// Columns of element type E, in ascending byte order of their names, each of its own length. The writer
/// asks for consecutive blocks of values, so that a long chunk reaches the file without a full copy of
/// its columns in memory.
template <typename E>
class ColumnSet : public ColumnSetBase {
 public:
  /// What the HDF5 library reads for one value: the value itself, or for texts a pointer to their bytes.
  using Element = std::conditional_t<std::is_same_v<E, std::string>, const char*, E>;

  virtual std::size_t size() const = 0;
  virtual const std::string& name(std::size_t column) const = 0;
  virtual uint64_t length(std::size_t column) const = 0;
  /// The values [first, first + count) of the column; valid until the next call.
  virtual const Element* values(std::size_t column, uint64_t first, uint64_t count) = 0;
};

/// Columns held in vectors (a `NamedColumns` map, or one vector), handed out in place; texts as pointers to
/// the strings' bytes.
template <typename E>
class NamedColumnSet final : public ColumnSet<E> {
 public:
  using Element = typename ColumnSet<E>::Element;

  explicit NamedColumnSet(const NamedColumns<E>& columns) {
    for (const auto& [name, values] : columns) columns_.push_back({&name, &values});
  }
  NamedColumnSet(const std::string& name, const std::vector<E>& values) : columns_{{&name, &values}} {}
  std::size_t size() const override { return columns_.size(); }
  const std::string& name(std::size_t column) const override { return *columns_[column].name; }
  uint64_t length(std::size_t column) const override { return columns_[column].values->size(); }
  const Element* values(std::size_t column, uint64_t first, uint64_t count) override {
    const std::vector<E>& values = *columns_[column].values;
    if constexpr (std::is_same_v<E, std::string>) {
      texts_.clear();
      for (uint64_t i = first; i < first + count; ++i) texts_.push_back(values[i].c_str());
      return texts_.data();
    } else {
      return values.data() + first;
    }
  }

 private:
  struct Entry {
    const std::string* name;
    const std::vector<E>* values;
  };
  std::vector<Entry> columns_;
  std::vector<const char*> texts_;
};

}  // namespace vexal
