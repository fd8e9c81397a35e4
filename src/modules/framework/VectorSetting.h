// Vector settings for vector parameters: which parameters take them and how their elements convert.
#pragma once

#include <string>

#include "modules/framework/ModuleParamBase.h"
#include "nodes/records/CoreVectorData.h"

namespace vexal::detail {

/// Whether the parameter holds a vector of one of the element types a setting can be converted to
/// (unsigned 8, 16, 32 and 64 bit, float, double).
bool holdsVector(const ModuleParamBase& parameter);

/// Stores the vector into a vector parameter, converted element by element to its element type: the
/// count is the byte size over the element size; types 0 to 3 are read as unsigned integers, 4 and 5 as
/// float and double, 6 (text) as signed bytes; complex vectors give an empty vector. A floating-point
/// vector that would hold NaN or an infinity is refused with `QVAPIException` "Module parameter <name>
/// must hold finite numbers only; element <i> is NaN or infinite." and the value stays; `name` is the
/// parameter as callers know it, the module's name and the path.
void applyVectorSetting(ModuleParamBase& parameter, const CoreVectorData& value, const std::string& name);

}  // namespace vexal::detail
