// Node data into Python values.
#include "python/PythonVisitor.h"

#include "nodes/qvData.h"
#include "nodes/qvNodeNone.h"
#include "python/ChunkToPython.h"
#include "python/NodeTexts.h"
#include "python/ValueHelpers.h"

namespace vexal::python {

namespace {

/// Results of polls and gets hold the newest chunk that matters; module results hold one value per
/// chunk, so their nodes carry the multi-chunk flag.
template <typename T>
py::object nodeDataToPython(const qvData<T>& node, bool debug) {
  if (node.empty()) return py::list();
  if (!node.multiChunk()) return chunkToPython(*node.chunks().back(), node.streaming(), debug);
  py::list values;
  for (const auto& chunk : node.chunks()) values.append(chunkToPython(*chunk, node.streaming(), debug));
  return values;
}

}  // namespace

PythonVisitor::PythonVisitor(const qvNode& node, bool debug) : debug_(debug) { node.accept(*this); }

template <typename T>
void PythonVisitor::visitData(const qvData<T>& node) {
  result_ = nodeDataToPython(node, debug_);
}

// Made for every container type here: the operations that call it are emitted wherever the visitor is used.
#define VEXAL_VISIT_DATA(T, ...) template void PythonVisitor::visitData(const qvData<T>&);
VEXAL_NODE_TYPES(VEXAL_VISIT_DATA)
#undef VEXAL_VISIT_DATA

void PythonVisitor::visitNone(const qvNodeNone&) { result_ = py::list(); }

py::object nodeToPython(const qvNode& node, bool debug) { return PythonVisitor(node, debug).takeResult(); }

py::dict pollEventToPython(const qvNode& node, bool debug) {
  py::dict result;
  noteEscapedValues(node);
  if (!node.empty()) result[decodeUtf8(node.path())] = nodeToPython(node, debug);
  return result;
}

py::list getListToPython(const std::vector<std::unique_ptr<qvNode>>& nodes, bool debug) {
  checkTexts(nodes);
  py::list result;
  for (const auto& node : nodes) {
    py::list pair(2);
    PyList_SET_ITEM(pair.ptr(), 0, decodeUtf8(node->path()).release().ptr());
    PyList_SET_ITEM(pair.ptr(), 1, nodeToPython(*node, debug).release().ptr());
    result.append(std::move(pair));
  }
  return result;
}

}  // namespace vexal::python
