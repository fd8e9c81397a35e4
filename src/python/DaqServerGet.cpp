// qvDAQServer methods that read node values: texts, single samples and node trees.
#include <algorithm>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/utilities/PathPattern.h"
#include "foundation/utilities/PathUtil.h"
#include "nodes/NodePath.h"
#include "nodes/qvNode.h"
#include "nodes/records/RecordFields.h"
#include "python/DaqServerMethods.h"
#include "python/InterpreterLock.h"
#include "python/ListFlags.h"
#include "python/NodeTreeToPython.h"
#include "python/PythonVisitor.h"
#include "python/SingleSamplesToPython.h"
#include "python/ValueHelpers.h"

namespace vexal::python {

namespace {

/// With the default flags (settings only) a path that names, say, a streaming node silently gives
/// nothing; the caller is told instead. Paths are matched as the session normalised them. Where the server
/// lists settings below the path all the same, it left them out of its answer (another item's node in their
/// place): that is said instead of blaming the flags.
void requireNodesForDefaultFlags(PyDaqServer& session, const std::vector<std::unique_ptr<qvNode>>& nodes,
                                 const std::string& paths) {
  for (const std::string& path : splitNodeList(paths)) {
    const PathPattern pattern(NodePath(path).str());
    const bool found =
        std::any_of(nodes.begin(), nodes.end(), [&](const auto& n) { return pattern.matches(n->path()); });
    if (found) continue;
    std::vector<std::string> settings;
    try {
      releaseInterpreterLock unlocked;
      settings = session.listNodes(path, QV_LIST_NODES_SETTINGSONLY | QV_LIST_NODES_RECURSIVE | QV_LIST_NODES_ABSOLUTE |
                                             QV_LIST_NODES_LEAVESONLY);
    } catch (const ApiServerException&) {
      // The listing only asks whether the server left a setting out: its refusal says nothing of the
      // caller's read, whose own failure is the one to tell.
    }
    if (!settings.empty() && !settings.front().empty())
      VEXAL_THROW(QVException("The data server answered the read of '" + paths + "' without a node of '" + path +
                              "', where it lists the setting '" + settings.front() + "'."));
    throw py::type_error("get() failed to return any node for path '" + path +
                         "' with default flags (settingsonly=True).");
  }
}

}  // namespace

namespace {

/// A text value of the data server's; one that is no UTF-8 raises RuntimeError naming the path and the byte.
py::str valueTextToPython(const std::string& text, const std::string& path) {
  const std::string what = "value of '" + path + "'";
  return serverTextToPython(text, what.c_str());
}

}  // namespace

py::str getString(PyDaqServer& session, const std::string& path) {
  return valueTextToPython(withoutInterpreterLock([&] { return session.getString(path); }), path);
}

py::str getByte(PyDaqServer& session, const std::string& path) {
  const std::vector<uint8_t> bytes = withoutInterpreterLock([&] { return session.getByte(path); });
  return valueTextToPython(std::string(bytes.begin(), bytes.end()), path);
}

py::dict getSample(PyDaqServer& session, const std::string& path) {
  return demodSampleToDict(toCSample(withoutInterpreterLock([&] { return session.getSample(path); })));
}

py::dict getDIO(PyDaqServer& session, const std::string& path) {
  return dioSampleToDict(toCSample(withoutInterpreterLock([&] { return session.getDIO(path); })));
}

py::dict getAuxInSample(PyDaqServer& session, const std::string& path) {
  return auxInSampleToDict(toCSample(withoutInterpreterLock([&] { return session.getAuxInSample(path); })));
}

py::object get(PyDaqServer& session, const std::string& paths, const py::args& args, const py::kwargs& kwargs) {
  const std::size_t extra = args.size();
  bool flat = false;
  if (extra >= 1) {
    // Exactly a bool: an int here is more likely flags in the wrong place.
    if (!PyBool_Check(args[0].ptr()))
      throw py::type_error("first optional positional argument of get() must be boolean");
    flat = args[0].ptr() == Py_True;
  }
  uint32_t flags = QV_LIST_NODES_SETTINGSONLY;
  bool flagsGiven = false;
  if (extra >= 2) {
    flags = py::cast<uint32_t>(args[1]);
    flagsGiven = true;
  }
  if (extra >= 3) throw py::type_error("get() takes from 1 to 2 optional positional arguments but more were given");

  auto keywords = py::reinterpret_steal<py::dict>(PyDict_Copy(kwargs.ptr()));
  if (!keywords) throw py::error_already_set();
  if (keywords.contains("flat")) {
    flat = py::cast<bool>(keywords["flat"]);
    PyDict_DelItemString(keywords.ptr(), "flat");
  }
  if (!flagsGiven && !keywords.empty()) flagsGiven = true;
  flags = listFlagsFromKeywords(flags, keywords, kAllListFlags);

  std::vector<std::unique_ptr<qvNode>> nodes;
  {
    // A branch's values may take long to come; other Python threads go on meanwhile.
    releaseInterpreterLock unlocked;
    nodes = session.get(paths, flags);
  }
  if (!flagsGiven) requireNodesForDefaultFlags(session, nodes, paths);
  return nodeListToPython(std::move(nodes), flat, session.debug());
}

py::list getList(PyDaqServer& session, const std::string& path, uint32_t flags) {
  warnDeprecated("getList(...) is deprecated in favor of get(...)");
  std::vector<std::unique_ptr<qvNode>> nodes;
  {
    releaseInterpreterLock unlocked;
    nodes = session.get(path, flags);
  }
  return getListToPython(nodes, session.debug());
}

}  // namespace vexal::python
