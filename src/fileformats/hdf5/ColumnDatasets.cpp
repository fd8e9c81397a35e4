#include "fileformats/hdf5/ColumnDatasets.h"

#include <algorithm>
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
  if constexpr (std::is_same_v<E, uint8_t>) return H5T_NATIVE_UCHAR;
  else if constexpr (std::is_same_v<E, uint16_t>) return H5T_NATIVE_USHORT;
  else if constexpr (std::is_same_v<E, int32_t>) return H5T_NATIVE_INT;
  else if constexpr (std::is_same_v<E, uint32_t>) return H5T_NATIVE_UINT;
  else if constexpr (std::is_same_v<E, float>) return H5T_NATIVE_FLOAT;
  else if constexpr (std::is_same_v<E, double>) return H5T_NATIVE_DOUBLE;
  else if constexpr (std::is_same_v<E, int64_t>) return H5T_NATIVE_LLONG;
  else if constexpr (std::is_same_v<E, uint64_t>) return H5T_NATIVE_ULLONG;
  else static_assert(sizeof(E) == 0, "not a column element type");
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

// Texts reach the library as an array of pointers to their bytes; the bytes are stored as they are.
template <typename E>
void writeValues(hid_t dataset, hid_t type, hid_t memorySpace, hid_t fileSpace, const std::vector<E>& values) {
  herr_t status;
  if constexpr (std::is_same_v<E, std::string>) {
    std::vector<const char*> texts;
    texts.reserve(values.size());
    for (const std::string& text : values) texts.push_back(text.c_str());
    status = H5Dwrite(dataset, type, memorySpace, fileSpace, H5P_DEFAULT, texts.data());
  } else {
    status = H5Dwrite(dataset, type, memorySpace, fileSpace, H5P_DEFAULT, values.data());
  }
  if (status < 0) throwH5<HDF5DataSetException>("Error during HDF5 Write: ");
}

H5Handle createDataset(hid_t file, const std::string& path, hid_t type, hid_t space, hid_t creationProperties) {
  H5Handle dataset(H5Dcreate2(file, path.c_str(), type, space, H5P_DEFAULT, creationProperties, H5P_DEFAULT),
                   H5Dclose);
  if (!dataset.valid()) throwH5<HDF5DataSetException>(quotedPath("Unable to create the dataset ", path));
  return dataset;
}

// The text of a refused one-dimensional fixed write: what went wrong, then where.
std::string dumpError(const std::string& what, const HDF5File& file, const std::string& path) {
  return what + "\nPath: " + path + "\nFilename: " + file.name() + "\n";
}

// The one-dimensional fixed form: creates the dataset (and its parent group) when the path is free,
// overwrites a dataset of the same length, refuses anything else; then flushes the whole file.
template <typename E>
void dumpOverwrite(HDF5File& file, const std::string& path, const std::vector<E>& values) {
  const hsize_t n = values.size();
  H5Handle type = elementType<E>();
  H5Handle dataset;
  if (!detail::linkExists(file.id(), path)) {
    const std::string parent = path.substr(0, path.find_last_of("/\\"));
    if (!parent.empty() && !detail::linkExists(file.id(), parent)) detail::createGroupWithParents(file.id(), parent);
    H5Handle space = detail::makeSimpleSpace(n, false);
    dataset = createDataset(file.id(), path, type.get(), space.get(), H5P_DEFAULT);
  } else {
    H5Handle object(H5Oopen(file.id(), path.c_str(), H5P_DEFAULT), H5Oclose);
    if (!object.valid() || H5Iget_type(object.get()) != H5I_DATASET) {
      H5Eclear2(H5E_DEFAULT);
      throw HDF5Exception(
          dumpError("H5Easy: path exists, but does not correspond to a Dataset. Dump not possible.", file, path));
    }
    H5Handle space(H5Dget_space(object.get()), H5Sclose);
    if (!space.valid()) throwH5<HDF5DataSetException>("Unable to get DataSpace out of DataSet");
    hsize_t dims[H5S_MAX_RANK];
    const int rank = H5Sget_simple_extent_dims(space.get(), dims, nullptr);
    if (rank != 1 || dims[0] != n) {
      throw HDF5Exception(dumpError("H5Easy::dump: Inconsistent dimensions", file, path));
    }
    dataset = std::move(object);
  }
  writeValues(dataset.get(), type.get(), H5S_ALL, H5S_ALL, values);
  dataset.reset();
  file.flush();
}

}  // namespace

uint64_t extendibleChunkLength(uint64_t n) { return std::clamp(n, kMinChunkLength, kMaxChunkLength); }

template <typename E>
void writeColumns(HDF5FileCreator& creator, const std::string& groupPath, const NamedColumns<E>& columns,
                  uint64_t rows) {
  HDF5File& file = creator.openedFile();
  detail::H5ErrorPrintingOff quiet;
  if (!detail::linkExists(file.id(), groupPath)) detail::createGroupWithParents(file.id(), groupPath);
  // Held open only as a check that the path names a group.
  const H5Handle group = detail::openGroup(file.id(), groupPath);
  for (const auto& [name, values] : columns) {
    const std::string path = groupPath + "/" + name;
    if (!creator.extendibleDatasets) {
      writeFixedDataset(file, path, values, rows);
    } else if (detail::linkExists(file.id(), path)) {
      appendToDataset(file, path, values);
    } else {
      createExtendibleDataset(file, path, values);
    }
  }
}

template <typename E>
void createExtendibleDataset(HDF5File& file, const std::string& path, const std::vector<E>& values) {
  detail::H5ErrorPrintingOff quiet;
  const hsize_t n = values.size();
  H5Handle properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
  if (!properties.valid()) throwH5<HDF5PropertyException>("Unable to create property list");
  const hsize_t chunkLength = extendibleChunkLength(n);
  if (H5Pset_chunk(properties.get(), 1, &chunkLength) < 0) {
    throwH5<HDF5PropertyException>("Error setting chunk property");
  }
  H5Handle space = detail::makeSimpleSpace(n, true);
  H5Handle type = elementType<E>();
  H5Handle dataset = createDataset(file.id(), path, type.get(), space.get(), properties.get());
  writeValues(dataset.get(), type.get(), H5S_ALL, H5S_ALL, values);
}

template <typename E>
void appendToDataset(HDF5File& file, const std::string& path, const std::vector<E>& values) {
  detail::H5ErrorPrintingOff quiet;
  H5Handle dataset(H5Dopen2(file.id(), path.c_str(), H5P_DEFAULT), H5Dclose);
  if (!dataset.valid()) throwH5<HDF5DataSetException>(quotedPath("Unable to open the dataset ", path));
  H5Handle space(H5Dget_space(dataset.get()), H5Sclose);
  if (!space.valid()) throwH5<HDF5DataSetException>("Unable to get DataSpace out of DataSet");
  const int rank = H5Sget_simple_extent_ndims(space.get());
  if (rank < 0) throwH5<HDF5DataSetException>("Unable to get DataSpace out of DataSet");
  if (rank != 1) throwH5<HDF5DataSetException>("Invalid dataspace dimensions, got 1 expected " + std::to_string(rank));
  hsize_t start = 0;
  H5Sget_simple_extent_dims(space.get(), &start, nullptr);
  const hsize_t count = values.size();
  const hsize_t newSize = start + count;
  if (H5Dset_extent(dataset.get(), &newSize) < 0) throwH5<HDF5DataSetException>("Could not resize dataset.");
  H5Handle fileSpace(H5Dget_space(dataset.get()), H5Sclose);
  if (!fileSpace.valid()) throwH5<HDF5DataSetException>("Unable to get DataSpace out of DataSet");
  if (H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, &start, nullptr, &count, nullptr) < 0) {
    throwH5<HDF5DataSpaceException>("Unable to select hyperslap");
  }
  H5Handle memorySpace = detail::makeSimpleSpace(count, false);
  H5Handle type = elementType<E>();
  writeValues(dataset.get(), type.get(), memorySpace.get(), fileSpace.get(), values);
}

template <typename E>
void writeFixedDataset(HDF5File& file, const std::string& path, const std::vector<E>& values, uint64_t rows) {
  detail::H5ErrorPrintingOff quiet;
  const uint64_t n = values.size();
  if (rows <= 1 || n % rows != 0) {
    dumpOverwrite(file, path, values);
    return;
  }
  const hsize_t dims[2] = {rows, n / rows};
  H5Handle space(H5Screate_simple(2, dims, nullptr), H5Sclose);
  if (!space.valid()) throw HDF5DataSpaceException("Impossible to create dataspace");
  H5Handle type = elementType<E>();
  H5Handle dataset = createDataset(file.id(), path, type.get(), space.get(), H5P_DEFAULT);
  writeValues(dataset.get(), type.get(), H5S_ALL, H5S_ALL, values);
}

#define VEXAL_HDF5_COLUMN_TYPE(E)                                                                                \
  template void writeColumns<E>(HDF5FileCreator&, const std::string&, const NamedColumns<E>&, uint64_t);        \
  template void createExtendibleDataset<E>(HDF5File&, const std::string&, const std::vector<E>&);               \
  template void appendToDataset<E>(HDF5File&, const std::string&, const std::vector<E>&);                       \
  template void writeFixedDataset<E>(HDF5File&, const std::string&, const std::vector<E>&, uint64_t);
#include "fileformats/hdf5/ColumnElementTypes.def"
#undef VEXAL_HDF5_COLUMN_TYPE

}  // namespace vexal
