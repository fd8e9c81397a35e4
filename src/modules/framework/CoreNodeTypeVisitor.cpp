// Value-type codes of the node data types.
#include "modules/framework/CoreNodeTypeVisitor.h"

#include "nodes/NodeValueTypes.h"
#include "nodes/qvData.h"
#include "nodes/qvNodeNone.h"

namespace vexal::detail {

QVValueType_enum CoreNodeTypeVisitor::of(const qvNode& node) {
  CoreNodeTypeVisitor visitor;
  // The result comes back through `type`: visitData or visitNone writes it during accept, and if
  // neither runs, the initial QV_VALUE_TYPE_NONE is what the caller gets.
  node.accept(visitor);
  return visitor.type;
}

template <class T>
void CoreNodeTypeVisitor::visitData(const qvData<T>& node) {
  type = reportedValueType<T>(node.streaming());
}

void CoreNodeTypeVisitor::visitNone(const qvNodeNone&) { type = QV_VALUE_TYPE_NONE; }

}  // namespace vexal::detail
