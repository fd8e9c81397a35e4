// Module objects of the Python binding: session liveness, the shared handle and the method bodies.
#include "python/PyModule.h"

#include "foundation/Exceptions.h"
#include "nodes/tree/CoreNodeTree.h"
#include "python/NodeTreeToPython.h"
#include "python/PyModuleMethods.h"
#include "python/ValueHelpers.h"
#include "session/ApiSession.h"

namespace vexal::python {

PyModuleBase::PyModuleBase(ApiSession& session, uint64_t handle, std::shared_ptr<PyDaqServerAlive> alive)
    : session_(&session), handle_(std::make_shared<uint64_t>(handle)), alive_(std::move(alive)) {}

PyModuleBase::~PyModuleBase() {
  if (!handle_ || handle_.use_count() != 1) return;
  try {
    checkServerAlive();
    // Not the lookup of the module operations: that would take a waiting failure of a module thread
    // out of the session, and drop it here.
    session_->releaseModule(*handle_);
  } catch (...) {
    // A destructor called by the interpreter raises nothing: a gone session or a module that could not
    // be stopped leaves nothing to do here.
  }
}

void PyModuleBase::checkServerAlive() const {
  if (!alive_ || !alive_->alive)
    VEXAL_THROW(QVException("Main qvPython interface was removed. Calls to module are illegal."));
}

uint64_t PyModuleBase::handle() const {
  if (!handle_) VEXAL_THROW(QVException("Illegal handle."));
  return *handle_;
}

ApiSession& PyModuleBase::session() const {
  checkServerAlive();
  return *session_;
}

void PyModuleBase::clear() {
  checkServerAlive();
  if (!handle_) return;
  session_->clearModule(*handle_);
  handle_.reset();
}

namespace module_methods {

void execute(PyModuleBase& self) { self.session().executeModule(self.handle()); }
void trigger(PyModuleBase& self) { self.session().triggerModule(self.handle()); }
bool finished(PyModuleBase& self) { return self.session().moduleFinished(self.handle()); }
void finish(PyModuleBase& self) { self.session().finishModule(self.handle()); }
py::object progress(PyModuleBase& self) { return scalarToArray(self.session().moduleProgress(self.handle())); }
void clear(PyModuleBase& self) { self.clear(); }

py::object read(PyModuleBase& self, bool flat) {
  ApiSession& session = self.session();
  CoreNodeTree tree;
  session.readModuleInto(self.handle(), tree);
  return nodeTreeToPython(tree, flat, false);
}

py::object get(PyModuleBase& self, const std::string& path, bool flat) {
  ApiSession& session = self.session();
  return nodeTreeToPython(session.getModuleTree(self.handle(), path), flat, false);
}

int64_t getInt(PyModuleBase& self, const std::string& path) {
  ApiSession& session = self.session();
  return session.getModuleInt(self.handle(), path);
}

double getDouble(PyModuleBase& self, const std::string& path) {
  ApiSession& session = self.session();
  return session.getModuleDouble(self.handle(), path);
}

py::str getString(PyModuleBase& self, const std::string& path) {
  ApiSession& session = self.session();
  return stringToPython(session.getModuleString(self.handle(), path));
}

void subscribe(PyModuleBase& self, const std::string& path) {
  ApiSession& session = self.session();
  session.subscribeModule(self.handle(), path);
}

void unsubscribe(PyModuleBase& self, const std::string& path) {
  ApiSession& session = self.session();
  session.unsubscribeModule(self.handle(), path);
}

void save(PyModuleBase& self, const std::string& fileName) {
  ApiSession& session = self.session();
  session.saveModule(self.handle(), fileName);
}

void help(PyModuleBase& self, const std::string& path) {
  ApiSession& session = self.session();
  py::print(decodeUtf8(session.moduleHelp(self.handle(), path)));
}

}  // namespace module_methods

}  // namespace vexal::python
