// Node data into Python values: the visitor that picks the conversion of a node's data type.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

#include "nodes/CoreNodeVisitor.h"
#include "python/InterpreterLock.h"

namespace vexal {
class qvNode;
}

namespace vexal::python {

namespace py = pybind11;

/// Turns one node into its Python value as soon as it is made: an empty list for a node without
/// chunks, one value per chunk for multi-chunk (module result) nodes, otherwise the value of the
/// last chunk alone. `debug` adds the raw extra header to vector records.
class PythonVisitor final : public ForwardingNodeVisitor<PythonVisitor> {
 public:
  PythonVisitor(const qvNode& node, bool debug);
  PythonVisitor(const PythonVisitor&) = delete;
  PythonVisitor& operator=(const PythonVisitor&) = delete;

  /// Hands over the node's value.
  py::object takeResult() { return std::move(result_); }

 private:
  friend class ForwardingNodeVisitor<PythonVisitor>;
  template <typename T>
  void visitData(const qvData<T>& node);
  void visitNone(const qvNodeNone& node);

  py::object result_;
  bool debug_;
};

/// The Python value of one node (a `PythonVisitor`'s result).
py::object nodeToPython(const qvNode& node, bool debug);
/// The result of a single-event poll: {path: value} when the node holds a chunk, otherwise {}; a text
/// value that is no UTF-8 comes escaped, as in `nodeTreeToPython`.
py::dict pollEventToPython(const qvNode& node, bool debug);
/// The result of `getList`: one [path, value] list per node, in the session's order; a text value that
/// is no UTF-8 raises as in `nodeListToPython`.
py::list getListToPython(const std::vector<std::unique_ptr<qvNode>>& nodes, bool debug);

/// Releases the interpreter lock for a waiting session call and takes it back when the call ends,
/// normally or by an exception.
using releaseInterpreterLock = ReleasedInterpreterLock;

}  // namespace vexal::python
