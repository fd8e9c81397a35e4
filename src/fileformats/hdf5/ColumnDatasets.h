// Column datasets: how one column of a chunk's samples is stored below its node group.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fileformats/hdf5/ColumnSet.h"
#include "fileformats/hdf5/ColumnTypes.h"

namespace vexal {

class HDF5File;
class HDF5FileCreator;

/// The chunk length of a new extendible dataset of n values: n clamped to 100 .. 100000 elements.
uint64_t extendibleChunkLength(uint64_t n);

/// Makes sure the group at `groupPath` (and every missing parent) exists, then writes each column below
/// it in name order: appended to or creating an extendible dataset when the creator's
/// `extendibleDatasets` is set, else as a fixed dataset of `rows` rows.
template <typename E>
void writeColumns(HDF5FileCreator& creator, const std::string& groupPath, const NamedColumns<E>& columns,
                  uint64_t rows);

/// One round of values after another, for the columns of one element type: how long chunks are written.
class ColumnRounds {
 public:
  /// Values per column and round: the chunk length of long extendible columns, so a round of a new column
  /// fills whole chunks, and small enough that a round's samples stay in the processor's caches.
  static constexpr uint64_t kRoundLength = 100000;

  virtual ~ColumnRounds() = default;
  /// The length of the longest column; rounds start at 0, kRoundLength, ... below it (at least round 0).
  virtual uint64_t longest() const = 0;
  /// Writes the values [first, first + kRoundLength) of every column. Round 0 first creates or opens each
  /// column's dataset, in name order, and writes even an empty column.
  virtual void writeRound(uint64_t first) = 0;
  /// Ends the write; the fixed one-dimensional form flushes the file.
  virtual void finish() = 0;
};

/// Writes a `ColumnSet` below a group as `writeColumns` writes a `NamedColumns` map (the group and its
/// parents are made on construction), round by round. Writers of several element types can take turns
/// round by round, so that the columns of a long chunk are written while its samples are still cached.
template <typename E>
class ColumnSetWriter final : public ColumnRounds {
 public:
  ColumnSetWriter(HDF5FileCreator& creator, const std::string& groupPath, ColumnSet<E>& columns, uint64_t rows);
  ~ColumnSetWriter() override;
  uint64_t longest() const override;
  void writeRound(uint64_t first) override;
  void finish() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// `writeColumns` for columns handed out block by block: all rounds of one `ColumnSetWriter`.
template <typename E>
void writeColumnSet(HDF5FileCreator& creator, const std::string& groupPath, ColumnSet<E>& columns, uint64_t rows);

/// A new one-dimensional dataset of unlimited maximum size, chunked by `extendibleChunkLength`, no filter.
template <typename E>
void createExtendibleDataset(HDF5File& file, const std::string& path, const std::vector<E>& values);

/// Grows the one-dimensional dataset at `path` by the values; what it held stays untouched.
template <typename E>
void appendToDataset(HDF5File& file, const std::string& path, const std::vector<E>& values);

/// A contiguous dataset of fixed size. With more than one row and a row count that divides the number of
/// values it is [rows, n / rows], row-major, and is created once; otherwise it is one-dimensional [n] and a
/// later write of the same length replaces its values (the whole file is flushed after it). A row count
/// that does not divide the values gives the one-dimensional form, so no value is ever left out.
template <typename E>
void writeFixedDataset(HDF5File& file, const std::string& path, const std::vector<E>& values, uint64_t rows);

#define VEXAL_HDF5_COLUMN_TYPE(E)                                                                                      \
  extern template void writeColumns<E>(HDF5FileCreator&, const std::string&, const NamedColumns<E>&, uint64_t);        \
  extern template void writeColumnSet<E>(HDF5FileCreator&, const std::string&, ColumnSet<E>&, uint64_t);               \
  extern template class ColumnSetWriter<E>;                                                                            \
  extern template void createExtendibleDataset<E>(HDF5File&, const std::string&, const std::vector<E>&);               \
  extern template void appendToDataset<E>(HDF5File&, const std::string&, const std::vector<E>&);                       \
  extern template void writeFixedDataset<E>(HDF5File&, const std::string&, const std::vector<E>&, uint64_t);
#include "fileformats/hdf5/ColumnElementTypes.def"
#undef VEXAL_HDF5_COLUMN_TYPE

}  // namespace vexal
