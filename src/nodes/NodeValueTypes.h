// The value type that a node reports, from the codes of the node-type table.
#pragma once

#include <cstdint>
#include <string>

#include "nodes/NodeTypes.h"
#include "nodes/records/RecordTypes.h"
#include "qvAPITypes.h"

namespace vexal {

namespace detail {

template <class T>
struct NodeTypeCodes;

#define VEXAL_NODE_TYPE_CODES(T, group, timed, plain)                                                                  \
  template <>                                                                                                          \
  struct NodeTypeCodes<T> {                                                                                            \
    static constexpr QVValueType_enum kTimed = timed;                                                                  \
    static constexpr QVValueType_enum kPlain = plain;                                                                  \
  };
VEXAL_NODE_TYPES(VEXAL_NODE_TYPE_CODES)
#undef VEXAL_NODE_TYPE_CODES

}  // namespace detail

/// The value type of a node of container type T: the table's timed code for a streaming node, else
/// its plain code.
template <class T>
constexpr QVValueType_enum reportedValueType(bool streaming) {
  return streaming ? detail::NodeTypeCodes<T>::kTimed : detail::NodeTypeCodes<T>::kPlain;
}

}  // namespace vexal
