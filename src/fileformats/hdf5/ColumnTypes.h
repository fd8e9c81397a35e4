// The named columns in which the HDF5 writer carries one element type of a chunk's samples.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vexal {

/// For one column element type E (uint8_t, uint16_t, int32_t, uint32_t, float, double, std::string,
/// int64_t, uint64_t): column name to values. std::map orders the names byte by byte, which is the order
/// in which the columns become datasets.
template <typename E>
using NamedColumns = std::map<std::string, std::vector<E>>;

}  // namespace vexal
