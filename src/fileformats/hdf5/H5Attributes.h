// Scalar attributes on groups and on the root: existence test and the two kinds the writer creates.
#pragma once

#include <hdf5.h>

#include <string>

namespace vexal::detail {

/// Whether the object (a group, or a file for its root group) carries the attribute; a failing test raises
/// "Unable to check for attribute in group".
bool hasAttribute(hid_t object, const std::string& name);

/// Creates a scalar attribute of the UTF-8 variable-length text type holding `text` unchanged.
void writeTextAttribute(hid_t object, const std::string& name, const std::string& text);

/// Creates a scalar attribute of native double holding `value`.
void writeDoubleAttribute(hid_t object, const std::string& name, double value);

}  // namespace vexal::detail
