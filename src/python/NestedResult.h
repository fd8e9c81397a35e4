// Results of many nodes as nested dictionaries, one level per element of the node paths.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

namespace vexal {
class CoreNodeTree;
class qvNode;
}  // namespace vexal

namespace vexal::python {

namespace py = pybind11;

/// The nodes placed by their paths into a field tree and turned into nested dicts with byte-wise
/// sorted keys; a node's value is what `PythonVisitor` makes of it. The tree's nodes are shared.
py::object nestedResult(const CoreNodeTree& tree, bool debug);
/// As above for the nodes of a session `get`, which the result tree takes over.
py::object nestedResult(std::vector<std::unique_ptr<qvNode>>&& nodes, bool debug);

}  // namespace vexal::python
