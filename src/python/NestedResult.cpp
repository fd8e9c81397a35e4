// Results of many nodes as nested dictionaries.
#include "python/NestedResult.h"

#include "nodes/qvNode.h"
#include "nodes/tree/CoreNodeTree.h"
#include "nodes/tree/Mattree.h"
#include "nodes/tree/PathToBranch.h"
#include "python/PythonVisitor.h"
#include "python/ValueHelpers.h"

namespace vexal::python {

namespace {

/// A childless node gives its data's value (an empty dict without data); a node with children gives
/// a dict of them in field-name order, and any data of its own is dropped.
template <typename Ptr>
py::object mattreeToDict(const mattree<Ptr>& node, bool debug) {
  const auto children = node.children();
  if (children.empty()) {
    const Ptr& value = node.value();
    if (!value || value->empty()) return py::dict();
    return nodeToPython(*node.get_value(), debug);
  }
  py::dict result;
  for (const auto& [name, count] : children) result[decodeUtf8(name)] = mattreeToDict(node(name, 0), debug);
  return result;
}

/// Places each node at the branch of its path (path elements stay names, digits and dots included);
/// a later node of the same path replaces an earlier one.
template <typename Ptr>
void place(mattree<Ptr>& root, const std::string& path, Ptr node) {
  root.walkBranch(pathToBranch<Ptr>(path, false, false)).set_value(std::move(node));
}

}  // namespace

py::object nestedResult(const CoreNodeTree& tree, bool debug) {
  mattree<std::shared_ptr<qvNode>> root;
  for (const auto& [path, node] : tree) place(root, path, node);
  return mattreeToDict(root, debug);
}

py::object nestedResult(std::vector<std::unique_ptr<qvNode>>&& nodes, bool debug) {
  mattree<std::unique_ptr<qvNode>> root;
  for (auto& node : nodes) {
    const std::string path = node->path();
    place(root, path, std::move(node));
  }
  nodes.clear();
  return mattreeToDict(root, debug);
}

}  // namespace vexal::python
