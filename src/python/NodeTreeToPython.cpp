// Results of many nodes into Python.
#include "python/NodeTreeToPython.h"

#include "nodes/tree/CoreNodeTree.h"
#include "python/NestedResult.h"
#include "python/NodeTexts.h"
#include "python/PythonVisitor.h"
#include "python/ValueHelpers.h"

namespace vexal::python {

// Converts many nodes in two steps: their texts are checked first, then the nodes become nested
// dicts or one flat dictionary keyed by path.
py::object nodeTreeToPython(const CoreNodeTree& tree, bool flat, bool debug) {
  for (const auto& entry : tree) noteEscapedValues(*entry.second);
  if (!flat) return nestedResult(tree, debug);
  py::dict result;
  for (const auto& [path, node] : tree) result[decodeUtf8(path)] = nodeToPython(*node, debug);
  return result;
}

py::object nodeListToPython(std::vector<std::unique_ptr<qvNode>>&& nodes, bool flat, bool debug) {
  // Must come before the nested form, which moves the nodes out of the list.
  checkTexts(nodes);
  if (!flat) return nestedResult(std::move(nodes), debug);
  py::list pairs;
  for (const auto& node : nodes) pairs.append(py::make_tuple(decodeUtf8(node->path()), nodeToPython(*node, debug)));
  // Of two nodes with one path, the later value stays, at the earlier one's position.
  return py::module_::import("collections").attr("OrderedDict")(pairs);
}

}  // namespace vexal::python
