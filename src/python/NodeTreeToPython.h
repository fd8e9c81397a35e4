// Results of many nodes into Python: flat dictionaries keyed by path, or nested dictionaries.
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

/// The result of `poll` and of module reads: with `flat` a dict in ascending path order, otherwise
/// the nested dictionaries of the paths' elements. The tree's nodes are not changed. A text value that is
/// no UTF-8 comes escaped, and the log names its node (`noteEscapedValues`).
py::object nodeTreeToPython(const CoreNodeTree& tree, bool flat, bool debug);
/// The result of the session's `get`: with `flat` a collections.OrderedDict in the session's order,
/// otherwise the nested form, into which the nodes are moved. A text value that is no UTF-8 raises
/// RuntimeError naming its node (`requireUtf8Values`).
py::object nodeListToPython(std::vector<std::unique_ptr<qvNode>>&& nodes, bool flat, bool debug);

}  // namespace vexal::python
