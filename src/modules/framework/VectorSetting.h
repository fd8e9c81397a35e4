// Vector settings for vector parameters: which parameters take them and how their elements convert.
#pragma once

#include "modules/framework/ModuleParamBase.h"
#include "nodes/records/CoreVectorData.h"

namespace vexal::detail {

/// Whether the parameter holds a vector of one of the element types a setting can be converted to
/// (unsigned 8, 16, 32 and 64 bit, float, double).
bool holdsVector(const ModuleParamBase& parameter);

/// Stores the vector into a vector parameter, converted element by element to its element type: the
/// count is the byte size over the element size; types 0 to 3 are read as unsigned integers, 4 and 5 as
/// float and double, 6 (text) as signed bytes; complex vectors give an empty vector.
void applyVectorSetting(ModuleParamBase& parameter, const CoreVectorData& value);

}  // namespace vexal::detail
