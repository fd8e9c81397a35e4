// A node visitor that ignores every data type its writer does not override.
#pragma once

#include "nodes/CoreNodeVisitor.h"

namespace vexal {

/// Base of the writers that handle a few node data types and leave the rest untouched (SXM, ZView):
/// every operation does nothing unless the writer overrides it.
class SelectiveNodeVisitor : public ForwardingNodeVisitor<SelectiveNodeVisitor> {
 protected:
  ~SelectiveNodeVisitor() = default;

 private:
  friend class ForwardingNodeVisitor<SelectiveNodeVisitor>;
  template <typename T>
  void visitData(const qvData<T>&) {}
  void visitNone(const qvNodeNone&) {}
};

}  // namespace vexal
