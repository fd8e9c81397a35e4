// Typed reads of the values of a calibration JSON tree, converted from their text (private to the reader).
#pragma once

#include <cstdint>
#include <string>

#include "impedance/detail/CalibJsonTree.h"

namespace vexal::detail {

/// The value converted from its text: numbers with optional surrounding white space and sign (unsigned
/// targets take no minus), nothing else. Throws `QVException` "Cannot convert the value of <key> in the
/// calibration data." when the text is not a number of that type, or is out of its range.
double jsonDouble(const CalibJsonNode& node, const std::string& key);
float jsonFloat(const CalibJsonNode& node, const std::string& key);
uint32_t jsonUint32(const CalibJsonNode& node, const std::string& key);
int64_t jsonInt64(const CalibJsonNode& node, const std::string& key);

}  // namespace vexal::detail
