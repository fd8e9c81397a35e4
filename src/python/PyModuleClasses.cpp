// The Python module classes: ModuleBase with every module method, and one class per module kind that
// redefines the methods it words for itself.
#include <string>
#include <utility>

#include "python/PyModule.h"
#include "python/PyModuleDocs.h"
#include "python/PyModuleMethods.h"

namespace vexal::python {

namespace {

namespace methods = module_methods;
using M = ModuleMethod;

/// Defines one method on a class with its arguments, defaults and docstring.
template <class Class>
void defineMethod(Class& cls, M method, const std::string& doc, const char* saveArgument) {
  const char* text = doc.c_str();
  // `set` and `setItems` share the Python name "set": pybind11 keeps them as overloads, told apart
  // by taking a path with a value or one list of items. `getStringUnicode` runs the body of
  // `getString`. The listing methods name only "path", since `py::args` and `py::kwargs` take no
  // `py::arg`.
  switch (method) {
  case M::execute: cls.def("execute", &methods::execute, text); break;
  case M::trigger: cls.def("trigger", &methods::trigger, text); break;
  case M::finished: cls.def("finished", &methods::finished, text); break;
  case M::finish: cls.def("finish", &methods::finish, text); break;
  case M::progress: cls.def("progress", &methods::progress, text); break;
  case M::clear: cls.def("clear", &methods::clear, text); break;
  case M::read: cls.def("read", &methods::read, text, py::arg("flat") = false); break;
  case M::get: cls.def("get", &methods::get, text, py::arg("path"), py::arg("flat") = false); break;
  case M::getInt: cls.def("getInt", &methods::getInt, text, py::arg("path")); break;
  case M::getDouble: cls.def("getDouble", &methods::getDouble, text, py::arg("path")); break;
  case M::getString: cls.def("getString", &methods::getString, text, py::arg("path")); break;
  case M::getStringUnicode: cls.def("getStringUnicode", &methods::getString, text, py::arg("path")); break;
  case M::subscribe: cls.def("subscribe", &methods::subscribe, text, py::arg("path")); break;
  case M::unsubscribe: cls.def("unsubscribe", &methods::unsubscribe, text, py::arg("path")); break;
  case M::save: cls.def("save", &methods::save, text, py::arg(saveArgument)); break;
  case M::help: cls.def("help", &methods::help, text, py::arg("path") = "*"); break;
  case M::set: cls.def("set", &methods::set, text, py::arg("path"), py::arg("value")); break;
  case M::setItems: cls.def("set", &methods::setItems, text, py::arg("items")); break;
  case M::listNodes: cls.def("listNodes", &methods::listNodes, text, py::arg("path")); break;
  case M::listNodesJSON: cls.def("listNodesJSON", &methods::listNodesJSON, text, py::arg("path")); break;
  case M::count: break;
  }
}

// The kind is a template parameter because pybind11 ties each Python class to a C++ type of its
// own and refuses to register one type twice.
template <ModuleClass K>
void defineModuleClass(py::module_& m) {
  const ModuleClassDocs& docs = moduleClassDocs(K);
  py::class_<PyModuleOf<K>, PyModuleBase> cls(m, docs.name);
  // A method that is not redefined is found on ModuleBase by inheritance. A redefined name hides
  // all of the base's overloads of it, so a class that redefines `set` must redefine `setItems`
  // too, or the form with a list is lost.
  for (std::size_t i = 0; i < kModuleMethodCount; ++i)
    if (docs.methods[i].redefined) defineMethod(cls, static_cast<M>(i), docs.methods[i].text, docs.saveArgument);
}

// The fold over the comma operator defines the classes from left to right, in the order of the
// enumerators' values.
template <std::size_t... K>
void defineEveryModuleClass(py::module_& m, std::index_sequence<K...>) {
  (defineModuleClass<static_cast<ModuleClass>(K)>(m), ...);
}

}  // namespace

void defineModuleClasses(py::module_& m) {
  // Docstrings must outlive the module: the tables are process-wide and constant.
  py::class_<PyModuleBase> base(m, "ModuleBase");
  // ModuleBase gets its methods before the module classes are defined. It must be registered first
  // in any case: pybind11 raises an error for a class whose base it does not know.
  for (std::size_t i = 0; i < kModuleMethodCount; ++i)
    defineMethod(base, static_cast<M>(i), moduleBaseDocs()[i], "filename");
  defineEveryModuleClass(m, std::make_index_sequence<static_cast<std::size_t>(ModuleClass::count)>());
}

}  // namespace vexal::python
