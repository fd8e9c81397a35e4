// A tree of recorded nodes into the root element of a MAT file: one struct level per path element.
#pragma once

#include <memory>

#include "fileformats/mat/MATBase.h"
#include "nodes/qvNode.h"
#include "nodes/tree/Mattree.h"

namespace vexal {

class CoreNodeTree;

/// The root element of a file: a struct whose fields are the first path elements (with nested structs
/// below them), or the empty placeholder for an empty tree.
std::shared_ptr<MATBase> nodeTreeToMat(const CoreNodeTree& tree);

/// The element of one branch: a struct of its fields (one struct element per cell), the element of the
/// node data it holds, or the empty placeholder.
std::shared_ptr<MATBase> mattreeToMat(const mattree<std::shared_ptr<qvNode>>& branch);

}  // namespace vexal
