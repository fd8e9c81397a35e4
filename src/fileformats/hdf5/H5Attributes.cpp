/*
 * Tests for and creates scalar attributes on an open HDF5 object; both write functions go through
 * one helper that creates the attribute and writes one value, using the same type for the file and
 * for memory.
 */
#include "fileformats/hdf5/H5Attributes.h"

#include "fileformats/hdf5/H5Handle.h"
#include "fileformats/hdf5/HDF5Errors.h"

namespace vexal::detail {
namespace {

void writeScalarAttribute(hid_t object, const std::string& name, hid_t type, const void* value) {
  H5ErrorPrintingOff quiet;
  H5Handle space(H5Screate(H5S_SCALAR), H5Sclose);
  if (!space.valid()) throw HDF5DataSpaceException("Impossible to create dataspace");
  // Creation fails when the object already has an attribute of this name, so an existing value is
  // not overwritten.
  H5Handle attribute(H5Acreate2(object, name.c_str(), type, space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  if (!attribute.valid()) throwH5<HDF5AttributeException>(quotedPath("Unable to create the attribute ", name));
  if (H5Awrite(attribute.get(), type, value) < 0) throwH5<HDF5AttributeException>("Error during HDF5 Write: ");
}

}  // namespace

bool hasAttribute(hid_t object, const std::string& name) {
  H5ErrorPrintingOff quiet;
  const htri_t found = H5Aexists(object, name.c_str());
  if (found < 0) throwH5<HDF5AttributeException>("Unable to check for attribute in group");
  return found > 0;
}

void writeTextAttribute(hid_t object, const std::string& name, const std::string& text) {
  const H5Handle type = textType();
  // An element of a variable-length text type is a pointer, so the helper needs the address of
  // `bytes`.
  const char* bytes = text.c_str();
  writeScalarAttribute(object, name, type.get(), &bytes);
}

void writeDoubleAttribute(hid_t object, const std::string& name, double value) {
  writeScalarAttribute(object, name, H5T_NATIVE_DOUBLE, &value);
}

}  // namespace vexal::detail
