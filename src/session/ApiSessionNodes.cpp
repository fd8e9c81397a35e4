// ApiSession node operations: each validates its path (or normalises its path list) and forwards
// to the client session of the state.
#include "foundation/Exceptions.h"
#include "foundation/utilities/PathUtil.h"
#include "nodes/NodePath.h"
#include "nodes/qvNode.h"
#include "session/ApiSession.h"
#include "session/ApiSessionImpl.h"
#include "session/NodeHelp.h"
#include "session/PathList.h"

namespace vexal {
namespace {

/// Flags of the help listing: recursive, absolute, leaves only.
constexpr uint32_t kHelpListFlags = QV_LIST_NODES_RECURSIVE | QV_LIST_NODES_ABSOLUTE | QV_LIST_NODES_LEAVESONLY;

}  // namespace

// The object that state() returns is a temporary, so it lives until the end of the full
// expression: the session stays held while the path is checked, the client session runs and the
// result is built. The state expression is sequenced before the argument, so a failure in state()
// is reported ahead of a bad path, and a path that NodePath refuses never reaches the client
// session. The one-line methods that follow rely on the same order.
double ApiSession::getDouble(const std::string& path) { return state()->clientSession.getDouble(NodePath(path)); }
int64_t ApiSession::getInt(const std::string& path) { return state()->clientSession.getInt(NodePath(path)); }
std::string ApiSession::getString(const std::string& path) { return state()->clientSession.getString(NodePath(path)); }
// The bytes come back by value and are complete before the hold on the session ends, so the
// caller's vector shares nothing with later calls.
std::vector<uint8_t> ApiSession::getByte(const std::string& path) {
  return state()->clientSession.getByte(NodePath(path));
}
std::complex<double> ApiSession::getComplex(const std::string& path) {
  return state()->clientSession.getComplex(NodePath(path));
}
CoreDemodSample ApiSession::getSample(const std::string& path) {
  return state()->clientSession.getSample(NodePath(path));
}
CoreDioSample ApiSession::getDIO(const std::string& path) { return state()->clientSession.getDIO(NodePath(path)); }
CoreAuxInSample ApiSession::getAuxInSample(const std::string& path) {
  return state()->clientSession.getAuxInSample(NodePath(path));
}
// Returns nothing here: as an event, the value has to be collected by a separate call such as
// pollEvent.
void ApiSession::getAsEvent(const std::string& path) { state()->clientSession.getAsEvent(NodePath(path)); }
// The tag is passed through unchanged and not checked for uniqueness, so telling requests apart is
// up to the caller.
void ApiSession::asyncGetAsEvent(const std::string& path, uint32_t tag) {
  state()->clientSession.asyncGetAsEvent(NodePath(path), tag);
}
// Takes a list of paths rather than one, so the text goes through normalizePathList instead of
// NodePath; a single path is simply a list of one.
std::vector<std::unique_ptr<qvNode>> ApiSession::get(const std::string& paths, uint32_t flags) {
  return state()->clientSession.get(normalizePathList(paths), flags);
}

void ApiSession::setDouble(const std::string& path, double value) {
  state()->clientSession.setDouble(NodePath(path), value);
}
void ApiSession::setInt(const std::string& path, int64_t value) {
  state()->clientSession.setInt(NodePath(path), value);
}
void ApiSession::setString(const std::string& path, const std::string& value) {
  state()->clientSession.setString(NodePath(path), value);
}
void ApiSession::setByte(const std::string& path, const std::vector<uint8_t>& value) {
  state()->clientSession.setByte(NodePath(path), value);
}
void ApiSession::setComplex(const std::string& path, const std::complex<double>& value) {
  state()->clientSession.setComplex(NodePath(path), value);
}
void ApiSession::setVector(const std::string& path, const void* data, QVVectorElementType_enum elementType,
                           uint64_t count) {
  // Tested before state() is called, so a wildcard path is refused with this message whether or
  // not the session is connected, and nothing is sent.
  if (hasWildcard(path)) VEXAL_THROW(QVInternalException("Setting vector to wildcard paths is not supported."));
  state()->clientSession.setVector(NodePath(path), data, elementType, count);
}
// The caller gets the number that the client session returns, which need not equal the value
// passed in.
double ApiSession::syncSetDouble(const std::string& path, double value) {
  return state()->clientSession.syncSetDouble(NodePath(path), value);
}
int64_t ApiSession::syncSetInt(const std::string& path, int64_t value) {
  return state()->clientSession.syncSetInt(NodePath(path), value);
}
void ApiSession::syncSetString(const std::string& path, const std::string& value) {
  state()->clientSession.syncSetString(NodePath(path), value);
}
// The vector is a non-const reference handed straight on, so anything the client session writes
// into it is seen by the caller; pass a copy if the original must survive.
void ApiSession::syncSetByte(const std::string& path, std::vector<uint8_t>& value) {
  state()->clientSession.syncSetByte(NodePath(path), value);
}
void ApiSession::asyncSetDouble(const std::string& path, double value) {
  state()->clientSession.asyncSetDouble(NodePath(path), value);
}
void ApiSession::asyncSetInt(const std::string& path, int64_t value) {
  state()->clientSession.asyncSetInt(NodePath(path), value);
}
void ApiSession::asyncSetString(const std::string& path, const std::string& value) {
  state()->clientSession.asyncSetString(NodePath(path), value);
}
void ApiSession::asyncSetByte(const std::string& path, const std::vector<uint8_t>& value) {
  state()->clientSession.asyncSetByte(NodePath(path), value);
}
// Begin, the transactional setters and end each take the session separately. The hold is released
// between them, so another thread's call can run in the middle of a transaction, and this layer
// keeps no record that one is open.
void ApiSession::beginTransaction() { state()->clientSession.beginTransaction(); }
void ApiSession::endTransaction() { state()->clientSession.endTransaction(); }
void ApiSession::transactionalSetDouble(const std::string& path, double value) {
  state()->clientSession.transactionalSetDouble(NodePath(path), value);
}
void ApiSession::transactionalSetInt(const std::string& path, int64_t value) {
  state()->clientSession.transactionalSetInt(NodePath(path), value);
}
void ApiSession::transactionalSetByte(const std::string& path, const std::vector<uint8_t>& value) {
  state()->clientSession.transactionalSetByte(NodePath(path), value);
}
void ApiSession::transactionalSetComplex(const std::string& path, const std::complex<double>& value) {
  state()->clientSession.transactionalSetComplex(NodePath(path), value);
}
void ApiSession::transactionalSetVector(const std::string& path, const void* data, QVVectorElementType_enum elementType,
                                        uint64_t count) {
  state()->clientSession.transactionalSetVector(NodePath(path), data, elementType, count);
}

void ApiSession::subscribe(const std::string& path) { state()->clientSession.subscribe(NodePath(path)); }
void ApiSession::unsubscribe(const std::string& path) { state()->clientSession.unsubscribe(NodePath(path)); }
void ApiSession::asyncSubscribe(const std::string& path, uint32_t tag) {
  state()->clientSession.asyncSubscribe(NodePath(path), tag);
}
void ApiSession::asyncUnsubscribe(const std::string& path, uint32_t tag) {
  state()->clientSession.asyncUnsubscribe(NodePath(path), tag);
}
// The hold taken by state() lasts until the client session returns, so it spans the whole wait and
// not just the start of it; a long timeout therefore keeps the session's turn for as long.
CoreNodeTree ApiSession::poll(double recordingTimeS, int64_t timeoutMs, uint32_t flags, const WaitCheck& check) {
  return state()->clientSession.poll(recordingTimeS, timeoutMs, flags, check);
}
std::shared_ptr<qvNode> ApiSession::pollEvent(int64_t timeoutMs, const WaitCheck& check) {
  return state()->clientSession.pollEvent(timeoutMs, check);
}
// Fills the caller's event in place, where pollEvent hands back a shared node.
void ApiSession::pollEventRaw(QVEvent& event, int64_t timeoutMs, const WaitCheck& check) {
  state()->clientSession.pollEventRaw(event, timeoutMs, check);
}
std::vector<std::string> ApiSession::listNodes(const std::string& paths, uint32_t flags) {
  return state()->clientSession.listNodes(normalizePathList(paths), flags);
}
std::string ApiSession::listNodesJSON(const std::string& paths, uint32_t flags) {
  return state()->clientSession.listNodesJSON(normalizePathList(paths), flags);
}
// The listing comes back as JSON and is rendered to text within the same expression, so the
// session is still held during rendering. Unlike moduleHelp, which lists with flags 0, this asks
// for the leaves of the whole subtree with absolute paths.
std::string ApiSession::help(const std::string& paths) {
  return renderNodeHelp(state()->clientSession.listNodesJSON(normalizePathList(paths), kHelpListFlags));
}

void ApiSession::connectDevice(const std::string& serial, const std::string& interface, const std::string& parameters) {
  // Held by name because three steps need it: the connect, the note of the serial and the usage
  // report happen in one turn, so no other caller's connect can slip between them and change the
  // device reported.
  const Held<ApiSessionImpl> s = state();
  s->clientSession.connectDevice(serial, interface, parameters);
  // Reached only when the connect did not throw, so a failed attempt leaves the previous serial in
  // place. It must precede the report, since usage events name this device.
  s->lastDevice = serial;
  reportUsage(UsageObjectType::DeviceConnect);
}
// lastDevice is left alone, so it still holds the serial from the last successful connect after
// that device is gone.
void ApiSession::disconnectDevice(const std::string& serial) { state()->clientSession.disconnectDevice(serial); }
void ApiSession::echoDevice(const std::string& serial) { state()->clientSession.echoDevice(serial); }
void ApiSession::sync() { state()->clientSession.sync(); }
void ApiSession::updateDevices() { state()->clientSession.updateDevices(); }
void ApiSession::logOn(uint32_t flags, const std::string& fileName, int32_t style) {
  const Held<ApiSessionImpl> s = state();
  // Both log settings are made in one turn. If enabling fails, the exception leaves before the
  // style is touched.
  s->clientSession.enableLogging(flags, fileName);
  s->clientSession.setLogStyle(style);
}

}  // namespace vexal
