/*
 * Builds a tree of branches from the node paths, then turns it recursively into nested MAT
 * structs. Storing a node confirms its branch and the ancestors, which the later reading pass
 * needs because it raises on a pending branch. A branch's own value is used when it has no fields.
 */
#include "fileformats/mat/MATTreeConversion.h"

#include <algorithm>

#include "fileformats/mat/MATContainers.h"
#include "fileformats/mat/MATConversion.h"
#include "fileformats/mat/MATVisitor.h"
#include "nodes/tree/CoreNodeTree.h"
#include "nodes/tree/PathToBranch.h"

namespace vexal {

using Branch = mattree<std::shared_ptr<qvNode>>;

std::shared_ptr<MATBase> nodeTreeToMat(const CoreNodeTree& tree) {
  Branch root;
  for (const auto& [path, node] : tree)
    root.walkBranch(pathToBranch<std::shared_ptr<qvNode>>(path, true, true)).set_value(node);
  return mattreeToMat(root);
}

std::shared_ptr<MATBase> mattreeToMat(const Branch& branch) {
  const auto fields = branch.children();
  if (fields.empty()) {
    if (branch.value() && branch.value()->chunkCount() != 0) {
      MATVisitor visitor;
      branch.get_value()->accept(visitor);
      return visitor.result;
    }
    return detail::placeholder();
  }
  uint64_t cells = 1;
  std::vector<std::string> names;
  for (const auto& [name, count] : fields) {
    names.push_back(name);
    // The longest field sets the struct's length: with 3 cells in one field and 1 in another the
    // struct is 1 x 3, and the shorter field is set in element 0 alone.
    cells = std::max(cells, count);
  }
  auto result = std::make_shared<MATStruct>("", 1, cells, names);
  for (uint64_t f = 0; f < fields.size(); ++f)
    for (uint64_t j = 0; j < fields[f].second; ++j) result->setField(0, j, f, mattreeToMat(branch(fields[f].first, j)));
  return result;
}

}  // namespace vexal
