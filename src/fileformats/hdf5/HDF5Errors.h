// The failures of the HDF5 writer: one class per kind of HDF5 object, with the writer's text first.
#pragma once

#include <stdexcept>
#include <string>

namespace vexal {

/// Any failure of the HDF5 writer. Its message starts with the writer's own text and, where the HDF5
/// library reported the failure, ends with the library's description of it. These are not QVExceptions:
/// they carry no result code and leave the HDF5 save to its caller unchanged.
class HDF5Exception : public std::runtime_error {
 public:
  explicit HDF5Exception(const std::string& message);
  ~HDF5Exception() override;
};

/// Opening, creating or flushing the file failed.
class HDF5FileException : public HDF5Exception {
 public:
  using HDF5Exception::HDF5Exception;
  ~HDF5FileException() override;
};

/// A group could not be created, opened or looked up.
class HDF5GroupException : public HDF5Exception {
 public:
  using HDF5Exception::HDF5Exception;
  ~HDF5GroupException() override;
};

/// A dataset could not be created, opened, resized or written.
class HDF5DataSetException : public HDF5Exception {
 public:
  using HDF5Exception::HDF5Exception;
  ~HDF5DataSetException() override;
};

/// A dataspace or a selection in it was refused.
class HDF5DataSpaceException : public HDF5Exception {
 public:
  using HDF5Exception::HDF5Exception;
  ~HDF5DataSpaceException() override;
};

/// A datatype could not be made.
class HDF5DataTypeException : public HDF5Exception {
 public:
  using HDF5Exception::HDF5Exception;
  ~HDF5DataTypeException() override;
};

/// A property list could not be made or set.
class HDF5PropertyException : public HDF5Exception {
 public:
  using HDF5Exception::HDF5Exception;
  ~HDF5PropertyException() override;
};

/// An attribute could not be looked up, created or written.
class HDF5AttributeException : public HDF5Exception {
 public:
  using HDF5Exception::HDF5Exception;
  ~HDF5AttributeException() override;
};

}  // namespace vexal
