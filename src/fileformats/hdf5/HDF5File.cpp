#include "fileformats/hdf5/HDF5File.h"

#include "fileformats/hdf5/HDF5Errors.h"

namespace vexal {

using detail::H5Handle;
using detail::throwH5;

std::unique_ptr<HDF5File> HDF5File::openOrCreate(const std::string& path) {
  detail::H5ErrorPrintingOff quiet;
  H5Handle file(H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT), H5Fclose);
  if (!file.valid()) {
    // Not there, or not an HDF5 file: the create below decides, and it never truncates.
    H5Eclear2(H5E_DEFAULT);
    file = H5Handle(H5Fcreate(path.c_str(), H5F_ACC_EXCL, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
    if (!file.valid()) throwH5<HDF5FileException>("Unable to create file " + path);
  }
  return std::unique_ptr<HDF5File>(new HDF5File(std::move(file), path));
}

HDF5File::HDF5File(H5Handle handle, std::string name) : handle_(std::move(handle)), name_(std::move(name)) {}

HDF5File::~HDF5File() {
  detail::H5ErrorPrintingOff quiet;
  handle_.reset();
}

void HDF5File::flush() {
  detail::H5ErrorPrintingOff quiet;
  if (H5Fflush(handle_.get(), H5F_SCOPE_GLOBAL) < 0) throwH5<HDF5FileException>("Unable to flush file " + name_);
}

}  // namespace vexal
