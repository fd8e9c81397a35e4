// Module objects of the Python binding: session liveness, the shared handle and the method bodies.
#include "python/PyModule.h"

#include <complex>
#include <type_traits>
#include <utility>
#include <variant>

#include "foundation/Exceptions.h"
#include "nodes/qvData.h"
#include "nodes/tree/CoreNodeTree.h"
#include "python/InterpreterLock.h"
#include "python/ListFlags.h"
#include "python/NodeTreeToPython.h"
#include "python/PyModuleMethods.h"
#include "python/PyValues.h"
#include "python/SetList.h"
#include "python/ValueHelpers.h"
#include "session/ApiSession.h"

namespace vexal::python {

PyModuleBase::PyModuleBase(std::weak_ptr<ApiSession> session, uint64_t handle, std::shared_ptr<PyDaqServerAlive> alive)
    : session_(std::move(session)),
      handle_(std::make_shared<uint64_t>(handle)),
      alive_(std::move(alive)) {}

PyModuleBase::~PyModuleBase() {
  if (!handle_ || handle_.use_count() != 1) return;
  try {
    const std::shared_ptr<ApiSession> session = this->session();
    const uint64_t handle = *handle_;
    // Not the lookup of the module operations: that would raise a failure the module had not named
    // yet, and keep the module. The module's thread may take long to end: other Python threads run.
    runWithoutInterpreterLock([&] { session->releaseModule(handle); });
  } catch (...) {
    // A destructor called by the interpreter raises nothing: a gone session or a module that could not
    // be stopped leaves nothing to do here.
  }
}

void PyModuleBase::checkServerAlive() const {
  if (!alive_ || !alive_->alive.load())
    VEXAL_THROW(QVException("Main qvPython interface was removed. Calls to module are illegal."));
}

uint64_t PyModuleBase::handle() const {
  if (!handle_) VEXAL_THROW(QVException("Illegal handle."));
  return *handle_;
}

std::shared_ptr<ApiSession> PyModuleBase::session() const {
  checkServerAlive();
  std::shared_ptr<ApiSession> session = session_.lock();
  if (!session) VEXAL_THROW(QVException("Main qvPython interface was removed. Calls to module are illegal."));
  return session;
}

void PyModuleBase::clear() {
  const std::shared_ptr<ApiSession> session = this->session();
  if (!handle_) return;
  // Let go of before the clear, which ends the module and forgets its handle even when it raises the
  // failure the module held.
  const uint64_t handle = *std::exchange(handle_, nullptr);
  // The clear waits for the module's threads and its saves: other Python threads run meanwhile.
  const ReleasedInterpreterLock released;
  session->clearModule(handle);
}

namespace {

/// Runs a module operation of the session without the interpreter lock: it may wait for the module's
/// thread (up to the request bound) or for the module's other caller, and other Python threads run
/// meanwhile. A share of the session and the handle are taken before, with the lock held: the
/// call keeps the session for as long as it runs.
template <class Operation>
auto unlocked(PyModuleBase& self, Operation&& operation) {
  const std::shared_ptr<ApiSession> session = self.session();
  const uint64_t handle = self.handle();
  const ReleasedInterpreterLock released;
  return operation(*session, handle);
}

/// The module's parameter setters, each after the checks of the module object. A share of the session
/// and the handle are taken at the start, with the interpreter lock held: the setters may run without
/// it, while another Python thread clears the module or deletes the session's Python object.
class ModuleTarget final : public SetTarget {
 public:
  explicit ModuleTarget(PyModuleBase& module) : session_(module.session()), handle_(module.handle()) {}
  void setText(const std::string& path, std::string text) override {
    session_->setModuleString(handle_, path, std::move(text));
  }
  /// A module text is taken whole: a program text cut at a NUL would pass for a shorter program.
  bool takesWholeText() const override { return true; }
  void setDouble(const std::string& path, double value) override { session_->setModuleDouble(handle_, path, value); }
  void setComplex(const std::string& path, const std::complex<double>& value) override {
    session_->setModuleComplex(handle_, path, value);
  }
  void setInt(const std::string& path, int64_t value) override { session_->setModuleInt(handle_, path, value); }
  void setVector(const std::string& path, const PyVectorValue& v) override {
    session_->setModuleVector(handle_, path, v.data, v.elementType, v.count);
  }

 private:
  const std::shared_ptr<ApiSession> session_;
  const uint64_t handle_;
};

/// The kinds of Python value that the parameter of the path takes, from the kind of node it holds.
std::string kindsTaken(PyModuleBase& module, const std::string& path) {
  const CoreNodeTree tree = unlocked(module, [&](ApiSession& s, uint64_t h) { return s.getModuleTree(h, path); });
  const qvNode* node = tree.size() == 1 ? tree.begin()->second.get() : nullptr;
  if (dynamic_cast<const qvData<CoreDouble>*>(node)) return "a float or an int";
  if (dynamic_cast<const qvData<CoreInteger>*>(node)) return "an int or a float";
  if (dynamic_cast<const qvData<std::string>*>(node) || dynamic_cast<const qvData<CoreString>*>(node)) return "a str";
  if (dynamic_cast<const qvData<CoreVectorData>*>(node)) return "a numpy array or a str";
  return "an int, a float, a complex, a str or a numpy array";
}

constexpr ListingForm kListNodes{QV_LIST_NODES_ABSOLUTE, kAllListFlags,
                                 "listNodes() takes 1 optional positional arguments but more were given"};
constexpr ListingForm kListNodesJson{QV_LIST_NODES_NONE, kJsonListKeywordBits,
                                     "listNodesJSON() takes 1 optional positional arguments but more were given"};

}  // namespace

namespace module_methods {

void execute(PyModuleBase& self) {
  unlocked(self, [](ApiSession& s, uint64_t h) { s.executeModule(h); });
}
void trigger(PyModuleBase& self) {
  unlocked(self, [](ApiSession& s, uint64_t h) { s.triggerModule(h); });
}
bool finished(PyModuleBase& self) {
  return unlocked(self, [](ApiSession& s, uint64_t h) { return s.moduleFinished(h); });
}
void finish(PyModuleBase& self) {
  unlocked(self, [](ApiSession& s, uint64_t h) { s.finishModule(h); });
}
py::object progress(PyModuleBase& self) {
  return scalarToArray(unlocked(self, [](ApiSession& s, uint64_t h) { return s.moduleProgress(h); }));
}
void clear(PyModuleBase& self) { self.clear(); }

py::object read(PyModuleBase& self, bool flat) {
  CoreNodeTree tree;
  unlocked(self, [&tree](ApiSession& s, uint64_t h) { s.readModuleInto(h, tree); });
  return nodeTreeToPython(tree, flat, false);
}

py::object get(PyModuleBase& self, const std::string& path, bool flat) {
  return nodeTreeToPython(unlocked(self, [&](ApiSession& s, uint64_t h) { return s.getModuleTree(h, path); }), flat,
                          false);
}

int64_t getInt(PyModuleBase& self, const std::string& path) {
  return unlocked(self, [&](ApiSession& s, uint64_t h) { return s.getModuleInt(h, path); });
}

double getDouble(PyModuleBase& self, const std::string& path) {
  return unlocked(self, [&](ApiSession& s, uint64_t h) { return s.getModuleDouble(h, path); });
}

py::str getString(PyModuleBase& self, const std::string& path) {
  // Made straight from the module's own text, which may be long: no copy of it in between.
  return stringToPython(*unlocked(self, [&](ApiSession& s, uint64_t h) { return s.getModuleSharedString(h, path); }));
}

void subscribe(PyModuleBase& self, const std::string& path) {
  unlocked(self, [&](ApiSession& s, uint64_t h) { s.subscribeModule(h, path); });
}

void unsubscribe(PyModuleBase& self, const std::string& path) {
  unlocked(self, [&](ApiSession& s, uint64_t h) { s.unsubscribeModule(h, path); });
}

void save(PyModuleBase& self, const std::string& fileName) {
  unlocked(self, [&](ApiSession& s, uint64_t h) { s.saveModule(h, fileName); });
}

void help(PyModuleBase& self, const std::string& path) {
  py::print(decodeUtf8(unlocked(self, [&](ApiSession& s, uint64_t h) { return s.moduleHelp(h, path); })));
}

void set(PyModuleBase& self, const std::string& path, const py::object& value) {
  ModuleTarget target(self);
  SetValue converted;
  try {
    converted = toSetValue(value);
  } catch (const py::error_already_set& e) {
    // An object of no kind a parameter takes (None, a plain object) has no length for the vector
    // conversion; the caller learns which kinds this parameter takes instead.
    if (!e.matches(PyExc_TypeError)) throw;
    throw py::type_error("Module parameter " + path + " takes " + kindsTaken(self, path) + ", not " +
                         py::cast<std::string>(py::type::of(value).attr("__name__")) + ".");
  }
  // The value must not refer to the Python object once the lock is released.
  if (auto* vector = std::get_if<PyVectorValue>(&converted)) *vector = vector->owned();
  const ReleasedInterpreterLock released;
  std::visit(
      [&](auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, int64_t>)
          target.setInt(path, v);
        else if constexpr (std::is_same_v<V, double>)
          target.setDouble(path, v);
        else if constexpr (std::is_same_v<V, std::complex<double>>)
          target.setComplex(path, v);
        else if constexpr (std::is_same_v<V, std::string>)
          target.setText(path, std::move(v));
        else
          target.setVector(path, v);
      },
      converted);
}

void setItems(PyModuleBase& self, const py::object& items) {
  self.checkServerAlive();
  ModuleTarget target(self);
  parseSetList(items, target);
}

py::list listNodes(PyModuleBase& self, const std::string& path, const py::args& args, const py::kwargs& kwargs) {
  self.checkServerAlive();
  const uint32_t flags = listingFlags(kListNodes, args, kwargs);
  py::list result;
  for (const std::string& node :
       unlocked(self, [&](ApiSession&s, uint64_t h) { return s.listModuleNodes(h, path, flags); }))
    result.append(decodeUtf8(node));
  return result;
}

py::str listNodesJSON(PyModuleBase& self, const std::string& path, const py::args& args, const py::kwargs& kwargs) {
  self.checkServerAlive();
  const uint32_t flags = listingFlags(kListNodesJson, args, kwargs);
  return decodeUtf8(unlocked(self, [&](ApiSession& s, uint64_t h) { return s.listModuleNodesJSON(h, path, flags); }));
}

}  // namespace module_methods

}  // namespace vexal::python
