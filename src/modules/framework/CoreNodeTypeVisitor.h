// The C value type of a node, as the C interface reports it for a module's result node.
#pragma once

#include "nodes/CoreNodeVisitor.h"
#include "qvAPITypes.h"

namespace vexal {
class qvNode;
}

namespace vexal::detail {

/// Finds the `QVValueType_enum` of the visited node: the code of its type in the node-type table,
/// the time-stamped one when the node streams.
class CoreNodeTypeVisitor final : public ForwardingNodeVisitor<CoreNodeTypeVisitor> {
 public:
  /// The value type of the node.
  static QVValueType_enum of(const qvNode& node);

  template <class T>
  void visitData(const qvData<T>& node);
  void visitNone(const qvNodeNone& node);

  QVValueType_enum type = QV_VALUE_TYPE_NONE;
};

}  // namespace vexal::detail
