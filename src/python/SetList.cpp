// Lists of (path, value) pairs from Python.
#include "python/SetList.h"

#include <algorithm>
#include <utility>

#include "foundation/Exceptions.h"
#include "python/PythonVisitor.h"

namespace vexal::python {

namespace {

py::object pairAt(py::handle items, Py_ssize_t i) {
  py::object item = items[py::int_(i)];
  // An item that is not iterable raises Python's TypeError before its length is asked.
  py::iter(item);
  // PyObject_Size reports failure as -1 with a Python error pending, which error_already_set
  // carries on to the caller.
  const Py_ssize_t length = PyObject_Size(item.ptr());
  if (length < 0) throw py::error_already_set();
  if (length != 2) VEXAL_THROW(QVException("Path and value must form a pair in the list."));
  return item;
}

// Joining lets the path be a str, which comes out unchanged, or a sequence of str: ("/a", "/b")
// gives "/a/b". Other objects raise Python's TypeError.
std::string joinedPath(py::handle item) { return py::cast<std::string>(py::str("").attr("join")(item[py::int_(0)])); }

Py_ssize_t sizeOf(py::handle items) {
  const Py_ssize_t n = PyObject_Size(items.ptr());
  if (n < 0) throw py::error_already_set();
  return n;
}

/// One entry through the target's setter of its kind.
struct EntryApplier {
  SetTarget& target;
  const std::string& path;

  void operator()(int64_t value) const { target.setInt(path, value); }
  void operator()(double value) const { target.setDouble(path, value); }
  void operator()(const std::complex<double>& value) const { target.setComplex(path, value); }
  // Takes the text by mutable reference because it is cut in place and then moved out, so an entry
  // can be applied only once.
  void operator()(std::string& text) const {
    // Without a NUL, find returns npos and min keeps the full size; "ab\0cd" is cut to 2
    // characters.
    if (!target.takesWholeText()) text.resize(std::min(text.find('\0'), text.size()));
    target.setText(path, std::move(text));
  }
  void operator()(const PyVectorValue& vector) const { target.setVector(path, vector); }
};

}  // namespace

std::string setListPairPath(py::handle items, Py_ssize_t i) { return joinedPath(pairAt(items, i)); }

// Needs the interpreter lock. All entries are converted before the first is applied, so a
// malformed pair late in the list raises before the target is touched.
std::vector<PathValueEntry> parseSetEntries(py::handle items) {
  const Py_ssize_t n = sizeOf(items);
  std::vector<PathValueEntry> entries;
  entries.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    py::object item = pairAt(items, i);
    PathValueEntry entry{joinedPath(item), toSetValue(item[py::int_(1)])};
    // The entry must not refer to the Python object once the lock is released.
    if (auto* vector = std::get_if<PyVectorValue>(&entry.value)) *vector = vector->owned();
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Entries go to the target in list order. An exception from a setter ends the loop, with the
// earlier entries already handed over.
void applySetEntriesWithoutLock(std::vector<PathValueEntry> entries, SetTarget& target) {
  for (PathValueEntry& entry : entries) std::visit(EntryApplier{target, entry.path}, entry.value);
}

// The caller must hold the interpreter lock, which is given up for all the setters together and
// taken back on return or exception.
void applySetEntries(std::vector<PathValueEntry> entries, SetTarget& target) {
  releaseInterpreterLock unlocked;
  applySetEntriesWithoutLock(std::move(entries), target);
}

void parseSetList(py::handle items, SetTarget& target) { applySetEntries(parseSetEntries(items), target); }

}  // namespace vexal::python
