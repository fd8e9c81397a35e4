// The visitor through which code that needs a node's concrete type reaches it.
#pragma once

#include <cstdint>
#include <string>

#include "nodes/NodeTypes.h"
#include "nodes/records/RecordTypes.h"

namespace vexal {

template <typename T>
class qvData;
class qvNodeNone;

/// One operation per container type of the node-type table (NodeTypes.h); a node calls the one of
/// its own type with itself. The waveform vector node, a `qvData<CoreVectorData>`, reaches that
/// type's operation; the unsigned 64-bit values have an operation but no container is ever made.
class CoreNodeVisitor {
 public:
#define VEXAL_VISIT(T, ...) virtual void visit(const qvData<T>& node) = 0;
  VEXAL_NODE_TYPES(VEXAL_VISIT)
#undef VEXAL_VISIT
  virtual void visit(const qvNodeNone& node) = 0;

 protected:
  ~CoreNodeVisitor() = default;
};

/// A visitor that treats every container type with one template: each operation calls
/// `Derived::visitData(node)` with the node of its type, the null node `Derived::visitNone(node)`.
/// Derived classes that also handle a few types differently override those operations, or decide
/// inside the template by the record type.
template <class Derived>
class ForwardingNodeVisitor : public CoreNodeVisitor {
 public:
#define VEXAL_FORWARD(T, ...)                                                                                          \
  void visit(const qvData<T>& node) override { static_cast<Derived&>(*this).visitData(node); }
  VEXAL_NODE_TYPES(VEXAL_FORWARD)
#undef VEXAL_FORWARD
  void visit(const qvNodeNone& node) override { static_cast<Derived&>(*this).visitNone(node); }

 protected:
  ~ForwardingNodeVisitor() = default;
};

}  // namespace vexal
