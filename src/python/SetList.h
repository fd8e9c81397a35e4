// Lists of (path, value) pairs from Python: parsed with the interpreter lock, applied without it.
#pragma once

#include <pybind11/pybind11.h>

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "python/PyValues.h"

namespace vexal::python {

namespace py = pybind11;

/// Where the settings of a parsed list go: the session's plain or transactional setters, or a
/// module's parameters. Called without the interpreter lock.
class SetTarget {
 public:
  virtual ~SetTarget() = default;
  /// Text of a set list in UTF-8, cut at its first NUL unless the target takes whole texts; taken over.
  virtual void setText(const std::string& path, std::string text) = 0;
  /// Whether a text keeps what follows a NUL character.
  virtual bool takesWholeText() const { return false; }
  virtual void setDouble(const std::string& path, double value) = 0;
  virtual void setComplex(const std::string& path, const std::complex<double>& value) = 0;
  virtual void setInt(const std::string& path, int64_t value) = 0;
  /// The vector owns its bytes.
  virtual void setVector(const std::string& path, const PyVectorValue& vector) = 0;
};

/// One parsed pair; it refers to no Python object, so it can be applied without the lock.
struct PathValueEntry {
  std::string path;
  SetValue value;
};

/// The path of pair i of a set list: checks that the item is iterable and a pair, and joins its first
/// element as "".join does (a str stays itself, a sequence of str is concatenated).
std::string setListPairPath(py::handle items, Py_ssize_t i);

/// Parses every pair of a sized, indexable sequence; the first malformed pair or value raises, and
/// nothing has been set then. Vectors are copied into buffers of their own.
std::vector<PathValueEntry> parseSetEntries(py::handle items);

/// Applies the entries in order with the interpreter lock released; a failing setter leaves the
/// entries before it set, and its exception propagates with the lock held again. Texts are handed on,
/// not copied.
void applySetEntries(std::vector<PathValueEntry> entries, SetTarget& target);
/// As `applySetEntries`, for a caller that has released the interpreter lock already.
void applySetEntriesWithoutLock(std::vector<PathValueEntry> entries, SetTarget& target);

/// Parses every pair, then applies them.
void parseSetList(py::handle items, SetTarget& target);

}  // namespace vexal::python
