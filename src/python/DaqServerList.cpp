// qvDAQServer methods that list nodes and print their help.
#include "python/DaqServerMethods.h"
#include "python/InterpreterLock.h"
#include "python/ListFlags.h"
#include "python/ValueHelpers.h"

namespace vexal::python {

namespace {

// Both forms feed the same listingFlags call, so the two listing methods differ in their optional
// arguments only by what is set here.
constexpr ListingForm kListNodes{QV_LIST_NODES_ABSOLUTE, kAllListFlags,
                                 "listNodes() takes 1 optional positional argument but more were given"};
// The JSON listing always recurses and gives absolute leaves, so those keywords make no sense there.
constexpr ListingForm kListNodesJson{QV_LIST_NODES_NONE, kJsonListKeywordBits,
                                     "listNodesJSON() takes 1 optional positional argument but more were given"};

}  // namespace

// The flags are worked out first because args and kwargs are Python objects and need the
// interpreter lock. The names arrive in a C++ vector, so the Python list is built only once the
// lock is held again. A name that is no UTF-8 raises and drops the names already converted; an
// empty listing gives an empty list.
py::list listNodes(PyDaqServer& session, const std::string& path, const py::args& args, const py::kwargs& kwargs) {
  const uint32_t flags = listingFlags(kListNodes, args, kwargs);
  const std::vector<std::string> nodes = withoutInterpreterLock([&] { return session.listNodes(path, flags); });
  py::list result;
  for (const std::string& node : nodes) result.append(serverTextToPython(node, "listing"));
  return result;
}

// Hands back the server's JSON as one str without parsing it, so decoding is left to the caller.
py::str listNodesJSON(PyDaqServer& session, const std::string& path, const py::args& args, const py::kwargs& kwargs) {
  const uint32_t flags = listingFlags(kListNodesJson, args, kwargs);
  return serverTextToPython(withoutInterpreterLock([&] { return session.listNodesJSON(path, flags); }), "listing");
}

// Only the fetch runs without the interpreter lock. py::print writes through Python's sys.stdout,
// so it needs the lock and follows a redirected stdout, which a C++ stream would bypass.
void help(PyDaqServer& session, const std::string& path) {
  py::print(serverTextToPython(withoutInterpreterLock([&] { return session.help(path); }), "help text"));
}

}  // namespace vexal::python
