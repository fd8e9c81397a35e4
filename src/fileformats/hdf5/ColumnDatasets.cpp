#include "fileformats/hdf5/ColumnDatasets.h"

#include <algorithm>
#include <optional>
#include <type_traits>

#include "fileformats/hdf5/H5Handle.h"
#include "fileformats/hdf5/HDF5Errors.h"
#include "fileformats/hdf5/HDF5File.h"
#include "fileformats/hdf5/HDF5FileCreator.h"

namespace vexal {

using detail::H5Handle;
using detail::quotedPath;
using detail::throwH5;

namespace {

constexpr uint64_t kMinChunkLength = 100;
constexpr uint64_t kMaxChunkLength = 100000;

template <typename E>
hid_t nativeType() {
  if constexpr (std::is_same_v<E, uint8_t>)
    return H5T_NATIVE_UCHAR;
  else if constexpr (std::is_same_v<E, uint16_t>)
    return H5T_NATIVE_USHORT;
  else if constexpr (std::is_same_v<E, int32_t>)
    return H5T_NATIVE_INT;
  else if constexpr (std::is_same_v<E, uint32_t>)
    return H5T_NATIVE_UINT;
  else if constexpr (std::is_same_v<E, float>)
    return H5T_NATIVE_FLOAT;
  else if constexpr (std::is_same_v<E, double>)
    return H5T_NATIVE_DOUBLE;
  else if constexpr (std::is_same_v<E, int64_t>)
    return H5T_NATIVE_LLONG;
  else if constexpr (std::is_same_v<E, uint64_t>)
    return H5T_NATIVE_ULLONG;
  else
    static_assert(sizeof(E) == 0, "not a column element type");
}

// The dataset's type, used as file type and as memory type alike.
template <typename E>
H5Handle elementType() {
  if constexpr (std::is_same_v<E, std::string>) {
    return detail::textType();
  } else {
    H5Handle type(H5Tcopy(nativeType<E>()), H5Tclose);
    if (!type.valid()) throwH5<HDF5DataTypeException>("Unable to copy the datatype");
    return type;
  }
}

H5Handle createDataset(hid_t file, const std::string& path, hid_t type, hid_t space, hid_t creationProperties) {
  H5Handle dataset(H5Dcreate2(file, path.c_str(), type, space, H5P_DEFAULT, creationProperties, H5P_DEFAULT), H5Dclose);
  if (!dataset.valid()) throwH5<HDF5DataSetException>(quotedPath("Unable to create the dataset ", path));
  return dataset;
}

// The text of a refused one-dimensional fixed write: what went wrong, then where.
std::string dumpError(const std::string& what, const HDF5File& file, const std::string& path) {
  return what + "\nPath: " + path + "\nFilename: " + file.name() + "\n";
}

// The two-dimensional fixed form [rows, n / rows], created once and written whole in row-major order.
template <typename E>
void writeGrid(HDF5File& file, const std::string& path, const typename ColumnSet<E>::Element* values, uint64_t n,
               uint64_t rows) {
  const hsize_t dims[2] = {rows, n / rows};
  const H5Handle space(H5Screate_simple(2, dims, nullptr), H5Sclose);
  if (!space.valid()) throw HDF5DataSpaceException("Impossible to create dataspace");
  const H5Handle type = elementType<E>();
  const H5Handle dataset = createDataset(file.id(), path, type.get(), space.get(), H5P_DEFAULT);
  if (H5Dwrite(dataset.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, values) < 0) {
    throwH5<HDF5DataSetException>("Error during HDF5 Write: ");
  }
}

// Rows that do not divide the values would cut some of them off: such columns stay one-dimensional.
bool isGrid(uint64_t n, uint64_t rows) { return rows > 1 && n % rows == 0; }

}  // namespace

namespace detail {

// One column's dataset while its values are written, in one block or in several consecutive ones.
template <typename E>
class ColumnDatasetWriter {
 public:
  using Element = typename ColumnSet<E>::Element;

  // A new extendible dataset of `length` values, chunked by that length clamped to 100 .. 100000.
  static ColumnDatasetWriter createExtendible(HDF5File& file, const std::string& path, uint64_t length) {
    H5Handle properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    if (!properties.valid()) throwH5<HDF5PropertyException>("Unable to create property list");
    const hsize_t chunkLength = extendibleChunkLength(length);
    if (H5Pset_chunk(properties.get(), 1, &chunkLength) < 0) {
      throwH5<HDF5PropertyException>("Error setting chunk property");
    }
    const H5Handle space = detail::makeSimpleSpace(length, true);
    ColumnDatasetWriter writer(file);
    writer.dataset_ = createDataset(file.id(), path, writer.type_.get(), space.get(), properties.get());
    writer.extent_ = length;
    if constexpr (!std::is_same_v<E, std::string>) writer.directChunkLength_ = chunkLength;
    return writer;
  }

  // The one-dimensional dataset at `path`, to be grown by the values written after its current end.
  static ColumnDatasetWriter append(HDF5File& file, const std::string& path) {
    ColumnDatasetWriter writer(file);
    writer.dataset_ = H5Handle(H5Dopen2(file.id(), path.c_str(), H5P_DEFAULT), H5Dclose);
    if (!writer.dataset_.valid()) throwH5<HDF5DataSetException>(quotedPath("Unable to open the dataset ", path));
    const H5Handle space(H5Dget_space(writer.dataset_.get()), H5Sclose);
    if (!space.valid()) throwH5<HDF5DataSetException>("Unable to get DataSpace out of DataSet");
    const int rank = H5Sget_simple_extent_ndims(space.get());
    if (rank < 0) throwH5<HDF5DataSetException>("Unable to get DataSpace out of DataSet");
    if (rank != 1) {
      throwH5<HDF5DataSetException>("Invalid dataspace dimensions, got 1 expected " + std::to_string(rank));
    }
    hsize_t end = 0;
    H5Sget_simple_extent_dims(space.get(), &end, nullptr);
    writer.offset_ = end;
    writer.extent_ = end;
    writer.extend_ = true;
    writer.directChunkLength_ = writer.storedAsWritten();
    return writer;
  }

  // The one-dimensional fixed form: a new contiguous dataset of `length` values (its parent group made when
  // missing), or the dataset there if it has exactly that length; the file is flushed when it is finished.
  static ColumnDatasetWriter fixed(HDF5File& file, const std::string& path, uint64_t length) {
    ColumnDatasetWriter writer(file);
    writer.flush_ = true;
    if (!detail::linkExists(file.id(), path)) {
      const std::string parent = path.substr(0, path.find_last_of("/\\"));
      if (!parent.empty() && !detail::linkExists(file.id(), parent)) {
        detail::createGroupWithParents(file.id(), parent);
      }
      const H5Handle space = detail::makeSimpleSpace(length, false);
      writer.dataset_ = createDataset(file.id(), path, writer.type_.get(), space.get(), H5P_DEFAULT);
      return writer;
    }
    H5Handle object(H5Oopen(file.id(), path.c_str(), H5P_DEFAULT), H5Oclose);
    if (!object.valid() || H5Iget_type(object.get()) != H5I_DATASET) {
      H5Eclear2(H5E_DEFAULT);
      throw HDF5Exception(
          dumpError("H5Easy: path exists, but does not correspond to a Dataset. Dump not possible.", file, path));
    }
    const H5Handle space(H5Dget_space(object.get()), H5Sclose);
    if (!space.valid()) throwH5<HDF5DataSetException>("Unable to get DataSpace out of DataSet");
    hsize_t dims[H5S_MAX_RANK];
    const int rank = H5Sget_simple_extent_dims(space.get(), dims, nullptr);
    if (rank != 1 || dims[0] != length) {
      throw HDF5Exception(dumpError("H5Easy::dump: Inconsistent dimensions", file, path));
    }
    writer.dataset_ = std::move(object);
    return writer;
  }

  // Writes `count` values as elements `first` and onwards of the column (after the old end when appending).
  void write(uint64_t first, uint64_t count, const Element* values) {
    const hsize_t start = offset_ + first;
    const hsize_t n = count;
    if (extend_) {
      const hsize_t size = start + n;
      if (H5Dset_extent(dataset_.get(), &size) < 0) throwH5<HDF5DataSetException>("Could not resize dataset.");
      extent_ = size;
    }
    if (directChunkLength_ == 0 || n == 0) {
      writeRange(start, n, values);
      return;
    }
    // Whole chunks go to the file as they are; only the parts of chunks at the ends of the range go through
    // the library's chunk cache (the last chunk of the column is padded instead).
    const hsize_t length = directChunkLength_;
    const hsize_t end = start + n;
    hsize_t position = std::min((start + length - 1) / length * length, end);
    if (position > start) writeRange(start, position - start, values);
    for (; position + length <= end; position += length) writeChunk(position, values + (position - start));
    if (position == end) return;
    if (end != extent_) {
      writeRange(position, end - position, values + (position - start));
      return;
    }
    std::vector<Element> last(length, Element{});
    std::copy(values + (position - start), values + n, last.begin());
    writeChunk(position, last.data());
  }
  // Closes the dataset; the fixed form then flushes the whole file.
  void finish() {
    dataset_.reset();
    if (flush_) file_->flush();
  }

 private:
  explicit ColumnDatasetWriter(HDF5File& file) : file_(&file), type_(elementType<E>()) {}

  // The library's ordinary write of n values from `start` on, through a hyperslab.
  void writeRange(hsize_t start, hsize_t n, const Element* values) {
    const H5Handle fileSpace(H5Dget_space(dataset_.get()), H5Sclose);
    if (!fileSpace.valid()) throwH5<HDF5DataSetException>("Unable to get DataSpace out of DataSet");
    if (H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, &start, nullptr, &n, nullptr) < 0) {
      throwH5<HDF5DataSpaceException>("Unable to select hyperslap");
    }
    const H5Handle memorySpace = detail::makeSimpleSpace(n, false);
    if (H5Dwrite(dataset_.get(), type_.get(), memorySpace.get(), fileSpace.get(), H5P_DEFAULT, values) < 0) {
      throwH5<HDF5DataSetException>("Error during HDF5 Write: ");
    }
  }

  // Stores one whole chunk of `directChunkLength_` values, starting at `position`, without a copy.
  void writeChunk(hsize_t position, const Element* values) {
    if (H5Dwrite_chunk(dataset_.get(), H5P_DEFAULT, 0, &position, directChunkLength_ * sizeof(E), values) < 0) {
      throwH5<HDF5DataSetException>("Error during HDF5 Write: ");
    }
  }

  // The chunk length of a dataset whose chunks hold the values exactly as they are in memory (one
  // dimension, chunked, no filter, this element type), else 0: only then may whole chunks be stored as they
  // are. Texts are stored through the library's heap and never qualify.
  hsize_t storedAsWritten() const {
    if constexpr (std::is_same_v<E, std::string>) {
      return 0;
    } else {
      const H5Handle properties(H5Dget_create_plist(dataset_.get()), H5Pclose);
      const H5Handle stored(H5Dget_type(dataset_.get()), H5Tclose);
      hsize_t length = 0;
      if (!properties.valid() || !stored.valid() || H5Pget_layout(properties.get()) != H5D_CHUNKED ||
          H5Pget_nfilters(properties.get()) != 0 || H5Pget_chunk(properties.get(), 1, &length) != 1 ||
          H5Tequal(stored.get(), type_.get()) <= 0) {
        H5Eclear2(H5E_DEFAULT);
        return 0;
      }
      return length;
    }
  }

  HDF5File* file_;
  H5Handle type_;
  H5Handle dataset_;
  uint64_t offset_ = 0;
  hsize_t extent_ = 0;
  // Nonzero when whole chunks can be stored as they are: their length.
  hsize_t directChunkLength_ = 0;
  bool extend_ = false;
  bool flush_ = false;
};

}  // namespace detail

uint64_t extendibleChunkLength(uint64_t n) { return std::clamp(n, kMinChunkLength, kMaxChunkLength); }

template <typename E>
struct ColumnSetWriter<E>::State {
  HDF5FileCreator& creator;
  std::string groupPath;
  ColumnSet<E>& columns;
  uint64_t rows;
  H5Handle group;
  std::vector<std::optional<detail::ColumnDatasetWriter<E>>> writers;
};

template <typename E>
ColumnSetWriter<E>::ColumnSetWriter(HDF5FileCreator& creator, const std::string& groupPath, ColumnSet<E>& columns,
                                    uint64_t rows)
    : state_(new State{creator, groupPath, columns, rows, {}, {}}) {
  HDF5File& file = creator.openedFile();
  detail::H5ErrorPrintingOff quiet;
  if (!detail::linkExists(file.id(), groupPath)) detail::createGroupWithParents(file.id(), groupPath);
  // Held open only as a check that the path names a group.
  state_->group = detail::openGroup(file.id(), groupPath);
  state_->writers.resize(columns.size());
}

template <typename E>
ColumnSetWriter<E>::~ColumnSetWriter() = default;

template <typename E>
uint64_t ColumnSetWriter<E>::longest() const {
  uint64_t longest = 0;
  for (std::size_t k = 0; k < state_->columns.size(); ++k) longest = std::max(longest, state_->columns.length(k));
  return longest;
}

template <typename E>
void ColumnSetWriter<E>::writeRound(uint64_t first) {
  State& s = *state_;
  HDF5File& file = s.creator.openedFile();
  const bool extendible = s.creator.extendibleDatasets;
  detail::H5ErrorPrintingOff quiet;
  for (std::size_t k = 0; k < s.columns.size(); ++k) {
    const uint64_t length = s.columns.length(k);
    if (first == 0) {
      const std::string path = s.groupPath + "/" + s.columns.name(k);
      if (!extendible && isGrid(length, s.rows)) {
        writeGrid<E>(file, path, s.columns.values(k, 0, length), length, s.rows);
        continue;
      }
      if (!extendible)
        s.writers[k] = detail::ColumnDatasetWriter<E>::fixed(file, path, length);
      else if (detail::linkExists(file.id(), path))
        s.writers[k] = detail::ColumnDatasetWriter<E>::append(file, path);
      else
        s.writers[k] = detail::ColumnDatasetWriter<E>::createExtendible(file, path, length);
    }
    if (!s.writers[k] || (first > 0 && first >= length)) continue;
    const uint64_t count = std::min(kRoundLength, length - first);
    s.writers[k]->write(first, count, s.columns.values(k, first, count));
  }
}

template <typename E>
void ColumnSetWriter<E>::finish() {
  for (auto& writer : state_->writers) {
    if (writer) writer->finish();
  }
  state_->group.reset();
}

template <typename E>
void writeColumnSet(HDF5FileCreator& creator, const std::string& groupPath, ColumnSet<E>& columns, uint64_t rows) {
  ColumnSetWriter<E> writer(creator, groupPath, columns, rows);
  const uint64_t longest = writer.longest();
  for (uint64_t first = 0; first == 0 || first < longest; first += ColumnRounds::kRoundLength) writer.writeRound(first);
  writer.finish();
}

template <typename E>
void writeColumns(HDF5FileCreator& creator, const std::string& groupPath, const NamedColumns<E>& columns,
                  uint64_t rows) {
  NamedColumnSet<E> set(columns);
  writeColumnSet(creator, groupPath, set, rows);
}

template <typename E>
void createExtendibleDataset(HDF5File& file, const std::string& path, const std::vector<E>& values) {
  detail::H5ErrorPrintingOff quiet;
  NamedColumnSet<E> column(path, values);
  detail::ColumnDatasetWriter<E>::createExtendible(file, path, values.size())
      .write(0, values.size(), column.values(0, 0, values.size()));
}

template <typename E>
void appendToDataset(HDF5File& file, const std::string& path, const std::vector<E>& values) {
  detail::H5ErrorPrintingOff quiet;
  NamedColumnSet<E> column(path, values);
  detail::ColumnDatasetWriter<E>::append(file, path).write(0, values.size(), column.values(0, 0, values.size()));
}

template <typename E>
void writeFixedDataset(HDF5File& file, const std::string& path, const std::vector<E>& values, uint64_t rows) {
  detail::H5ErrorPrintingOff quiet;
  NamedColumnSet<E> column(path, values);
  const typename ColumnSet<E>::Element* data = column.values(0, 0, values.size());
  if (isGrid(values.size(), rows)) {
    writeGrid<E>(file, path, data, values.size(), rows);
    return;
  }
  detail::ColumnDatasetWriter<E> writer = detail::ColumnDatasetWriter<E>::fixed(file, path, values.size());
  writer.write(0, values.size(), data);
  writer.finish();
}

#define VEXAL_HDF5_COLUMN_TYPE(E)                                                                                      \
  template void writeColumns<E>(HDF5FileCreator&, const std::string&, const NamedColumns<E>&, uint64_t);               \
  template void writeColumnSet<E>(HDF5FileCreator&, const std::string&, ColumnSet<E>&, uint64_t);                      \
  template class ColumnSetWriter<E>;                                                                                   \
  template void createExtendibleDataset<E>(HDF5File&, const std::string&, const std::vector<E>&);                      \
  template void appendToDataset<E>(HDF5File&, const std::string&, const std::vector<E>&);                              \
  template void writeFixedDataset<E>(HDF5File&, const std::string&, const std::vector<E>&, uint64_t);
#include "fileformats/hdf5/ColumnElementTypes.def"
#undef VEXAL_HDF5_COLUMN_TYPE

}  // namespace vexal
