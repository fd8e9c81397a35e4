#include "fileformats/hdf5/HDF5Errors.h"

namespace vexal {

// Out-of-line destructors give each class one home for its type information.
HDF5Exception::HDF5Exception(const std::string& message) : std::runtime_error(message) {}
HDF5Exception::~HDF5Exception() = default;
HDF5FileException::~HDF5FileException() = default;
HDF5GroupException::~HDF5GroupException() = default;
HDF5DataSetException::~HDF5DataSetException() = default;
HDF5DataSpaceException::~HDF5DataSpaceException() = default;
HDF5DataTypeException::~HDF5DataTypeException() = default;
HDF5PropertyException::~HDF5PropertyException() = default;
HDF5AttributeException::~HDF5AttributeException() = default;

}  // namespace vexal
