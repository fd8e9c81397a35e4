/*
 * Receives a node by its concrete data type, picks a conversion at compile time and leaves the
 * element in `result`, which a later visit replaces. Types without a MAT form and empty nodes end
 * at the same placeholder, the former with a warning.
 */
#include "fileformats/mat/MATVisitor.h"

#include "fileformats/mat/MATConversion.h"
#include "fileformats/mat/MATInterface.h"
#include "foundation/logging/Logging.h"
#include "nodes/NodeTraits.h"
#include "nodes/qvData.h"
#include "nodes/qvNodeNone.h"

namespace vexal {

template <typename T>
void MATVisitor::convert(const qvData<T>& node, bool useLastValue) {
  result = MATInterface(node, useLastValue).element;
}

void MATVisitor::noMatForm(const qvNode& node) {
  VEXAL_LOG(warning) << "The data of node " << node.path() << " have no MAT form and are written as an empty matrix.";
  result = detail::placeholder();
}

template <typename T>
void MATVisitor::visitData(const qvData<T>& node) {
  // Decided at compile time, so convert() is not instantiated for device vector types and
  // MATInterface needs no conversion for them.
  if constexpr (kIsDeviceVector<T>) {
    noMatForm(node);
  } else {
    convert(node, kIsSettingValue<T>);
  }
}

// Made for every container type here: the operations that call it are emitted wherever the visitor is used.
#define VEXAL_VISIT_DATA(T, ...) template void MATVisitor::visitData(const qvData<T>&);
VEXAL_NODE_TYPES(VEXAL_VISIT_DATA)
#undef VEXAL_VISIT_DATA

void MATVisitor::visitNone(const qvNodeNone&) { result = detail::placeholder(); }

}  // namespace vexal
