// qvDAQServer methods that write node values: by the value's kind, vectors, and lists of pairs.
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "foundation/logging/Logging.h"
#include "foundation/utilities/PathUtil.h"
#include "python/DaqServerMethods.h"
#include "python/InterpreterLock.h"
#include "python/PythonVisitor.h"
#include "python/SetList.h"

namespace vexal::python {

namespace {

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

/// The session's plain setters, or the transactional ones of an open transaction; text of a list goes
/// as a byte array.
class SessionTarget : public SetTarget {
 public:
  SessionTarget(ApiSession& session, bool transactional) : session_(session), transactional_(transactional) {}
  void setText(const std::string& path, std::string text) override {
    transactional_ ? session_.transactionalSetByte(path, bytesOf(text)) : session_.setByte(path, bytesOf(text));
  }
  void setDouble(const std::string& path, double value) override {
    transactional_ ? session_.transactionalSetDouble(path, value) : session_.setDouble(path, value);
  }
  void setComplex(const std::string& path, const std::complex<double>& value) override {
    transactional_ ? session_.transactionalSetComplex(path, value) : session_.setComplex(path, value);
  }
  void setInt(const std::string& path, int64_t value) override {
    transactional_ ? session_.transactionalSetInt(path, value) : session_.setInt(path, value);
  }
  void setVector(const std::string& path, const PyVectorValue& v) override {
    transactional_ ? session_.transactionalSetVector(path, v.data, v.elementType, v.count)
                   : session_.setVector(path, v.data, v.elementType, v.count);
  }

 private:
  ApiSession& session_;
  bool transactional_;
};

/// Nodes below a device that restart it: the transaction would be cut off with the device.
bool triggersDeviceReset(const std::string& path) {
  static constexpr std::array<std::string_view, 2> kResetNodes{"/SYSTEM/SHUTDOWN", "/RAW/SYSTEM/RESTART"};
  const std::string normalized = normalizePathUpper(path);
  const std::size_t cut = 1 + firstPathLevel(normalized).size();
  const std::string_view rest =
      cut <= normalized.size() ? std::string_view(normalized).substr(cut) : std::string_view();
  return std::find(kResetNodes.begin(), kResetNodes.end(), rest) != kResetNodes.end();
}

/// Applies the parsed entries inside one transaction. The transaction is ended also when a setter
/// fails, so that the connection does not keep collecting later settings into it. The session is held
/// from the begin mark until the end is answered: a call of another thread between them would go out
/// inside the transaction, whose writes the server answers only at the end, and wait for a reply that
/// cannot come before this thread ends it. The other thread waits for its turn without the interpreter lock,
/// and this one runs the whole transaction without it: the end's answer may take as long as the server
/// takes to apply the writes, and Python threads that do not use the session go on meanwhile.
void applyInTransaction(ApiSession& session, std::vector<PathValueEntry> entries) {
  releaseInterpreterLock unlocked;
  const auto turn = session.holdTurn();
  session.beginTransaction();
  SessionTarget target(session, true);
  try {
    applySetEntriesWithoutLock(std::move(entries), target);
  } catch (...) {
    try {
      session.endTransaction();
    } catch (const std::exception& e) {
      // The setter's failure is the one the caller needs; the failed end is only recorded.
      VEXAL_LOG(warning) << "Ending the transaction after a failed setting failed too: " << e.what();
    }
    throw;
  }
  session.endTransaction();
}

/// Sends a vector without the interpreter lock: an upload lasts as long as the server takes to read
/// it, and other Python threads go on meanwhile. The bytes are copied first, since the array they
/// may borrow from can change once the lock is released.
void uploadVector(PyDaqServer& session, const std::string& path, const PyVectorValue& borrowed) {
  const PyVectorValue vector = borrowed.owned();
  releaseInterpreterLock unlocked;
  session.setVector(path, vector.data, vector.elementType, vector.count);
}

}  // namespace

std::string textOf(const py::handle& value) {
  return PyUnicode_Check(value.ptr()) ? strToUtf8(value) : py::cast<std::string>(value);
}

void setVector(PyDaqServer& session, const std::string& path, const py::object& value) {
  uploadVector(session, path, pyToVector(value));
}

void set(PyDaqServer& session, const std::string& path, const py::object& value) {
  SetValue setting = toSetValue(value);
  if (auto* vector = std::get_if<PyVectorValue>(&setting)) return uploadVector(session, path, *vector);
  const ReleasedInterpreterLock unlocked;
  if (auto* i = std::get_if<int64_t>(&setting)) return session.setInt(path, *i);
  if (auto* d = std::get_if<double>(&setting)) return session.setDouble(path, *d);
  if (auto* c = std::get_if<std::complex<double>>(&setting)) return session.setComplex(path, *c);
  // The whole text, NUL characters included, as a string value.
  session.setString(path, std::get<std::string>(setting));
}

void set(PyDaqServer& session, const py::object& items) {
  const Py_ssize_t n = PyObject_Size(items.ptr());
  if (n < 0) throw py::error_already_set();
  if (n < 2) {
    SessionTarget target(session, false);
    return parseSetList(items, target);
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (triggersDeviceReset(setListPairPath(items, i)))
      throw py::value_error("Nodes that trigger a device reset may not be set within a transaction. ");
  }
  // Every value is parsed before the transaction begins: a bad value leaves no transaction open.
  applyInTransaction(session, parseSetEntries(items));
}

void setDeprecated(PyDaqServer& session, const py::object& items) {
  SessionTarget target(session, false);
  parseSetList(items, target);
}

}  // namespace vexal::python
