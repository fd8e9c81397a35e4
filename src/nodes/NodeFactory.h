// Making the empty node of the container type that a polled value type needs.
#pragma once

#include <memory>

#include "nodes/qvNode.h"
#include "qvAPI.h"

namespace vexal {

/// The container of `type` (for 38 chosen by `level`), without chunks; unknown types raise QVException.
std::unique_ptr<qvNode> makeEmptyNode(QVValueType_enum type, QVAPIVersion_enum level);
/// As `makeEmptyNode`, holding exactly one empty chunk.
std::unique_ptr<qvNode> makeNode(QVValueType_enum type, QVAPIVersion_enum level);
std::unique_ptr<qvNode> makeNode(const QVEvent& event, QVAPIVersion_enum level);

}  // namespace vexal
