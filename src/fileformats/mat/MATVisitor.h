// The node visitor of the MAT format: the element of whatever node data it visits.
#pragma once

#include <memory>

#include "fileformats/mat/MATBase.h"
#include "nodes/CoreNodeVisitor.h"

namespace vexal {

class qvNode;

/// Turns the node it visits into one MAT element (`result`), through the node conversion of
/// `MATInterface`; the single-value types write their stored last value when the last chunk is empty.
/// The node data of the newest instrument family have no MAT form: they give the empty placeholder,
/// with a warning naming the node. A node that holds no data gives the empty placeholder.
class MATVisitor final : public ForwardingNodeVisitor<MATVisitor> {
 public:
  std::shared_ptr<MATBase> result;

 private:
  friend class ForwardingNodeVisitor<MATVisitor>;
  template <typename T>
  void visitData(const qvData<T>& node);
  void visitNone(const qvNodeNone& node);
  template <typename T>
  void convert(const qvData<T>& node, bool useLastValue);
  void noMatForm(const qvNode& node);
};

}  // namespace vexal
