/*
 * Releases HDF5 identifiers, turns the library's error stack into exception texts, and wraps the
 * link, group, type and dataspace calls of the writer. A failing library call leaves its records
 * on the thread's stack, and the stack is then walked once to collect both the message and any
 * sign of a file system failure. The functions that take a path keep automatic printing off for
 * their whole body.
 */
#include "fileformats/hdf5/H5Handle.h"

#include "fileformats/hdf5/HDF5Errors.h"

namespace vexal::detail {
namespace {

std::string messageText(hid_t id) {
  char text[256] = {};
  return H5Eget_msg(id, nullptr, text, sizeof text) < 0 ? std::string() : std::string(text);
}

struct StackWalk {
  std::string first;
  H5StackFacts* facts = nullptr;
};

// The file drivers describe a failed system call as "..., errno = 28, error message = 'No space left on
// device', ...".
std::string quotedSystemReason(const char* description) {
  if (description == nullptr) return std::string();
  const std::string text(description);
  const std::string key = "error message = '";
  // For "error message = 'File too large', ..." the key is 17 characters long, so the result is
  // the 14 characters from position 17 up to the closing quote at 31.
  const std::size_t start = text.find(key);
  if (start == std::string::npos) return std::string();
  const std::size_t end = text.find('\'', start + key.size());
  return end == std::string::npos ? std::string() : text.substr(start + key.size(), end - start - key.size());
}

herr_t takeFirstError(unsigned n, const H5E_error2_t* error, void* out) {
  StackWalk& walk = *static_cast<StackWalk*>(out);
  // The upward walk starts at the record pushed first, the one nearest the cause, so n == 0 names
  // the origin and not the outer call.
  if (n == 0) walk.first = "(" + messageText(error->maj_num) + ") " + messageText(error->min_num);
  if (walk.facts != nullptr && error->maj_num == H5E_IO) {
    walk.facts->fileSystemFailed = true;
    if (walk.facts->systemReason.empty()) walk.facts->systemReason = quotedSystemReason(error->desc);
  }
  // Zero continues the walk, so a file system record further up is found as well.
  return 0;
}

}  // namespace

void H5Handle::reset() {
  if (id_ >= 0 && close_ == H5Dclose && H5Dflush(id_) < 0) {
    H5StackFacts facts;
    // Text and facts must come from this one call, because reading the stack empties it.
    const std::string text = errorStackText("Unable to write a dataset", &facts);
    discardWritesAfterFailure(text, facts);
  }
  // Any other failing close has nothing left to undo; its errors stay on the thread's HDF5 error stack.
  if (id_ >= 0 && close_ != nullptr) close_(id_);
  // Clearing the identifier makes a second reset, or the destructor after a reset, do nothing.
  id_ = H5I_INVALID_HID;
}

H5ErrorPrintingOff::H5ErrorPrintingOff() {
  // Each instance saves the setting it finds, so nested instances restore correctly in reverse
  // order.
  H5Eget_auto2(H5E_DEFAULT, &function_, &data_);
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

H5ErrorPrintingOff::~H5ErrorPrintingOff() { H5Eset_auto2(H5E_DEFAULT, function_, data_); }

std::string errorStackText(const std::string& prefix, H5StackFacts* facts) {
  const hid_t stack = H5Eget_current_stack();
  if (stack < 0) return prefix + ": Unknown HDF5 error";
  StackWalk walk;
  walk.facts = facts;
  H5Ewalk2(stack, H5E_WALK_UPWARD, takeFirstError, &walk);
  H5Eclose_stack(stack);
  return prefix + " " + walk.first;
}

std::string quotedPath(const std::string& prefix, const std::string& path) { return prefix + "\"" + path + "\":"; }

bool linkExists(hid_t file, const std::string& path) {
  H5ErrorPrintingOff quiet;
  // Testing the root first separates an unusable file from an absent path: with "/a" missing, the
  // lookup of "/a/b" below fails instead of returning 0.
  if (H5Lexists(file, "/", H5P_DEFAULT) < 0) throwH5<HDF5GroupException>("Invalid link for exist()");
  if (path == "/") return true;
  const htri_t found = H5Lexists(file, path.c_str(), H5P_DEFAULT);
  if (found < 0) {
    // A missing or non-group step on the way: the link is absent, and the failed lookup is no error.
    H5Eclear2(H5E_DEFAULT);
    return false;
  }
  return found > 0;
}

H5Handle openGroup(hid_t file, const std::string& path) {
  H5ErrorPrintingOff quiet;
  H5Handle group(H5Gopen2(file, path.c_str(), H5P_DEFAULT), H5Gclose);
  if (!group.valid()) throwH5<HDF5GroupException>(quotedPath("Unable to open the group ", path));
  return group;
}

void createGroupWithParents(hid_t file, const std::string& path) {
  H5ErrorPrintingOff quiet;
  H5Handle linkProperties(H5Pcreate(H5P_LINK_CREATE), H5Pclose);
  if (!linkProperties.valid()) throwH5<HDF5PropertyException>("Unable to create property list");
  // With only "/a" present, creating "/a/b/c" then also creates "/a/b".
  if (H5Pset_create_intermediate_group(linkProperties.get(), 1) < 0) {
    throwH5<HDF5PropertyException>("Error setting raw hdf5 property.");
  }
  H5Handle group(H5Gcreate2(file, path.c_str(), linkProperties.get(), H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
  if (!group.valid()) throwH5<HDF5GroupException>(quotedPath("Unable to create the group ", path));
}

H5Handle textType() {
  // The predefined type cannot be modified, so the size and character set go onto a copy.
  H5Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
  if (!type.valid()) throwH5<HDF5DataTypeException>("Unable to copy the string datatype");
  if (H5Tset_size(type.get(), H5T_VARIABLE) < 0) {
    throwH5<HDF5DataTypeException>("Unable to define datatype size to variable");
  }
  if (H5Tset_cset(type.get(), H5T_CSET_UTF8) < 0) {
    throwH5<HDF5DataTypeException>("Unable to set the character set of the string datatype");
  }
  return type;
}

H5Handle makeSimpleSpace(hsize_t size, bool extendible) {
  // Size 5 gives a maximum of 5, or no limit when extendible; a dataset on an unlimited space
  // needs chunked layout.
  const hsize_t maximum = extendible ? H5S_UNLIMITED : size;
  H5Handle space(H5Screate_simple(1, &size, &maximum), H5Sclose);
  if (!space.valid()) throw HDF5DataSpaceException("Impossible to create dataspace");
  return space;
}

}  // namespace vexal::detail
