/*
 * Turns typed gets, sets and transactions into calls on one data-server connection, which connect
 * opens and disconnect or the destructor closes. The command-log entry is written before the call,
 * so a request that fails is still on record, while a refused number is stopped before both. The
 * set variants differ mainly in the mode they hand to the connection, and vectors pass a shared
 * helper that converts them where a rule exists for the path. Without transaction support the
 * transactional sets fall back to the plain ones. Usage events and the device family lookup work
 * over the same session.
 */
#include "session/ClientSession.h"

#include <cmath>
#include <cstring>

#include "connection/ConnectionFailure.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/platform/Platform.h"
#include "foundation/utilities/PathUtil.h"
#include "nodeprops/SharedNodeProps.h"
#include "nodeprops/ValuePreprocessor.h"
#include "nodes/NodeFactory.h"
#include "nodes/qvNode.h"
#include "session/DeviceFeatures.h"
#include "session/VectorPreprocessorSource.h"

namespace vexal {

namespace {

const char* const kUsageEventNode = "/QV/RAW/SYSTEM/USAGEEVENT";

// Copies by length, not up to a terminator: zero bytes inside the text survive and none is added
// at the end, so a text of three characters gives three bytes.
std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

std::string textOf(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

// Only creates the connection object; nothing is opened before connect. Members are initialised in
// the order the class declares them, and clock_ must stay ahead of clockStamp_ and timeTracker_,
// which both use it. Empty options are replaced by the defaults here, so later code need not test
// for them.
ClientSession::ClientSession(std::string host, uint16_t port, const ClientConnectionFactory& factory,
                             QVAPIVersion_enum apiLevel, ClientSessionOptions options)
    : connection_(factory.create()),
      host_(std::move(host)),
      port_(port),
      apiLevel_(apiLevel),
      clock_(options.clock ? std::move(options.clock) : TimeTracker::Clock(&platform::monotonicNanoseconds)),
      clockStamp_(clock_()),
      log_(options.logClock ? std::move(options.logClock) : systemLocalTime()),
      event_(std::make_unique<QVEvent>()),
      timeTracker_(std::make_shared<TimeTracker>(clock_)),
      preprocessors_(options.preprocessors),
      nodeFactory_(options.nodeFactory ? std::move(options.nodeFactory)
                                       : EventNodeFactory([](const QVEvent& event, QVAPIVersion_enum level) {
                                           return makeNode(event, level);
                                         })) {
  std::memset(event_.get(), 0, sizeof(QVEvent));
  // Has to follow the memset, which would clear the pointer again. It gives the event a valid
  // value address before the first poll.
  event_->value = event_->data;
  if (!preprocessors_) {
    // The rules are read once per process, by the first session, and shared by all.
    deviceNodeProps();
    // Points at a process-wide object that the session does not own. A source given in the options
    // skips this branch, so the device rules are not loaded for it.
    preprocessors_ = &deviceVectorPreprocessors();
  }
}

// The factory is used only while the other constructor runs, to create the connection, so no
// reference to it has to outlive this call.
ClientSession::ClientSession(std::string host, uint16_t port, QVAPIVersion_enum apiLevel)
    : ClientSession(std::move(host), port, binmsgConnectionFactory(), apiLevel) {}

// An exception that left the destructor would end the process, so a failed close is only logged.
ClientSession::~ClientSession() {
  try {
    disconnect();
  } catch (const std::exception& e) {
    VEXAL_LOG(error) << "Closing the data-server connection failed: " << e.what();
  }
}

bool ClientSession::connect() {
  // Set before the attempt, so that after a failed connect a disconnect or the destructor still
  // clears the connection.
  opened_ = true;
  // A connection known to be lost, or found closed by the server, is opened anew, as a disconnect and a
  // connect would.
  if (connection_->isConnected() && !connection_->isLost() && !connection_->peerClosed()) return false;
  // Device times taken from the earlier connection must not be carried over to the new one.
  deviceClocks_.clear();
  try {
    connection_->connect(host_, port_, apiLevel_);
  } catch (const ApiLevelException&) {
    // Each failure reaches the caller as a QVAPIException. The level and connection cases have
    // texts of their own; any other standard exception adds its message to the general text, so
    // that the cause is not lost.
    VEXAL_THROW(QVAPIException("Unsupported API level for specified server on host '" + host_ + "' and port " +
                               std::to_string(port_) + ". Make sure that the selected API level " +
                               std::to_string(static_cast<int32_t>(apiLevel_)) + " is supported."));
  } catch (const ApiConnectionException&) {
    VEXAL_THROW(QVAPIException(connectFailureText(host_, port_)));
  } catch (const std::exception& e) {
    VEXAL_THROW(QVAPIException(connectFailureText(host_, port_) + " " + e.what()));
  }
  // Reached only after a successful open, so the log's connection data names a server that was
  // really connected.
  log_.setConnection(static_cast<int32_t>(apiLevel_), port_, host_);
  return true;
}

// A session that was never connected, or was disconnected, is not lost: both conditions must hold.
bool ClientSession::isLost() const { return connection_->isConnected() && connection_->isLost(); }

void ClientSession::disconnect() {
  if (!opened_) return;
  connection_->disconnectAndClear();
  // Cleared only after the close has succeeded: if that throws, the flag stays set and a later
  // disconnect or the destructor tries again.
  opened_ = false;
}

void ClientSession::setCancelCallback(std::shared_ptr<CancelCallback> callback) {
  // The connection only observes the callback; the session keeps it alive.
  cancelCallback_ = std::move(callback);
  connection_->setCancelCallback(cancelCallback_);
}

void ClientSession::setProgressCallback(std::shared_ptr<ProgressCallback> callback) {
  // Held here for the same reason as the cancel callback: the session's pointer keeps it alive
  // while the connection uses it.
  progressCallback_ = std::move(callback);
  connection_->setProgressCallback(progressCallback_);
}

// Gets

double ClientSession::getDouble(const NodePath& path) {
  log_.logPath(LOG_GET_DOUBLE, path);
  return connection_->getDoubleData(path);
}

int64_t ClientSession::getInt(const NodePath& path) {
  log_.logPath(LOG_GET_INT, path);
  return connection_->getIntegerData(path);
}

std::complex<double> ClientSession::getComplex(const NodePath& path) {
  log_.logPath(LOG_GET_COMPLEX, path);
  return connection_->getComplexData(path);
}

std::vector<uint8_t> ClientSession::getByte(const NodePath& path) {
  log_.logPath(LOG_GET_BYTE, path);
  return connection_->getBinaryData(path);
}

// There is no separate text read: the node's binary data is fetched and copied into a string.
std::string ClientSession::getString(const NodePath& path) {
  log_.logPath(LOG_GET_STRING, path);
  return textOf(connection_->getBinaryData(path));
}

// Sets

void ClientSession::checkNumber(const NodePath& path, double value) const {
  // NaN and both infinities fail isfinite. Without the refusal switched on, they pass and are sent
  // as given.
  if (refusesNonNumbers_ && !std::isfinite(value))
    VEXAL_THROW(QVOutOfRangeException("Value for " + path.str() + " is not a finite number; nothing was written."));
}

void ClientSession::setDouble(const NodePath& path, double value) {
  // Comes before the log entry, so a refused value is neither logged nor sent.
  checkNumber(path, value);
  log_.logDouble(LOG_SET_DOUBLE, path, value);
  connection_->setDoubleData(path, value, SetValueMode::normal);
}

void ClientSession::asyncSetDouble(const NodePath& path, double value) {
  checkNumber(path, value);
  log_.logDouble(LOG_SET_DOUBLE, path, value);
  connection_->setDoubleData(path, value, SetValueMode::asynchronous);
}

double ClientSession::syncSetDouble(const NodePath& path, double value) {
  checkNumber(path, value);
  log_.logDouble(LOG_SYNC_SET_DOUBLE, path, value);
  // The connection may return no value; then the requested one stands in. Setting 0.3 gives 0.25
  // if that is what was reported, and 0.3 if nothing was.
  return connection_->setDoubleData(path, value, SetValueMode::synchronous).value_or(value);
}

void ClientSession::setInt(const NodePath& path, int64_t value) {
  log_.logInteger(LOG_SET_INT, path, value);
  connection_->setIntegerData(path, value, SetValueMode::normal);
}

void ClientSession::asyncSetInt(const NodePath& path, int64_t value) {
  log_.logInteger(LOG_SET_INT, path, value);
  connection_->setIntegerData(path, value, SetValueMode::asynchronous);
}

int64_t ClientSession::syncSetInt(const NodePath& path, int64_t value) {
  log_.logInteger(LOG_SYNC_SET_INT, path, value);
  return connection_->setIntegerData(path, value, SetValueMode::synchronous).value_or(value);
}

void ClientSession::setComplex(const NodePath& path, const std::complex<double>& value) {
  // Both parts are checked before anything is logged or sent, so a value with a finite real part
  // and a NaN imaginary part is refused as a whole.
  checkNumber(path, value.real());
  checkNumber(path, value.imag());
  log_.logComplex(LOG_SET_COMPLEX, path, value);
  connection_->setComplexData(path, value, SetValueMode::normal);
}

void ClientSession::setString(const NodePath& path, const std::string& value) {
  log_.logText(LOG_SET_STRING, path, value);
  setByteImpl(path, bytesOf(value), SetValueMode::normal);
}

void ClientSession::asyncSetString(const NodePath& path, const std::string& value) {
  log_.logText(LOG_SET_STRING, path, value);
  setByteImpl(path, bytesOf(value), SetValueMode::asynchronous);
}

void ClientSession::syncSetString(const NodePath& path, const std::string& value) {
  log_.logText(LOG_SET_STRING, path, value);
  connection_->setBinaryData(path, bytesOf(value), SetValueMode::synchronous);
}

void ClientSession::setByte(const NodePath& path, const std::vector<uint8_t>& value) {
  log_.logText(LOG_SET_BYTE, path, textOf(value));
  setByteImpl(path, value, SetValueMode::normal);
}

void ClientSession::asyncSetByte(const NodePath& path, const std::vector<uint8_t>& value) {
  log_.logText(LOG_SET_BYTE, path, textOf(value));
  setByteImpl(path, value, SetValueMode::asynchronous);
}

void ClientSession::syncSetByte(const NodePath& path, const std::vector<uint8_t>& value) {
  log_.logText(LOG_SET_BYTE, path, textOf(value));
  connection_->setBinaryData(path, value, SetValueMode::synchronous);
}

void ClientSession::setVector(const NodePath& path, const void* data, QVVectorElementType_enum elementType,
                              uint64_t count) {
  // Logs the caller's element type and count, which may differ from what is sent once a
  // preprocessor has converted the vector.
  log_.logVector(LOG_SET_VECTOR, path, {elementType, count});
  setVectorImpl(path, data, elementType, count, SetValueMode::normal);
}

void ClientSession::setByteImpl(const NodePath& path, const std::vector<uint8_t>& value, SetValueMode mode) {
  // 0xFFFFFFFF is the largest 32-bit number: 4,294,967,295 bytes still pass, one more throws and
  // nothing is sent.
  if (value.size() > 0xFFFFFFFFull) VEXAL_THROW(ApiLengthException());
  connection_->setBinaryData(path, value, mode);
}

void ClientSession::setVectorImpl(const NodePath& path, const void* data, QVVectorElementType_enum elementType,
                                  uint64_t count, SetValueMode mode) {
  // The device family is looked up only for paths that have a rule, so other vectors are spared
  // that work and its possible exceptions.
  if (preprocessors_->hasPreprocessor(path)) {
    const std::string family = getDeviceFamilyFromPath(path);
    const ValuePreprocessor& preprocessor = preprocessors_->preprocessorFor(path, family);
    // The converted vector owns or refers to the data passed on below, so it has to live until
    // setVector has returned. Type and count must come from it too, not from the caller.
    const PreprocessedVector converted = preprocessor.preprocess(data, elementType, count);
    connection_->setVector(path, converted.data(), converted.elementType(), converted.count(), mode);
    return;
  }
  connection_->setVector(path, data, elementType, count, mode);
}

// Transactions

void ClientSession::beginTransaction() {
  // Without transaction support, begin and end do nothing and log nothing, and the sets between
  // them take effect one by one as plain sets.
  if (!connection_->hasTransactionSupport()) return;
  log_.logBeginTransaction(LOG_TRANSACTION);
  connection_->beginTransaction();
}

void ClientSession::endTransaction() {
  if (!connection_->hasTransactionSupport()) return;
  log_.logCommand(LOG_TRANSACTION_END);
  connection_->endTransaction();
}

void ClientSession::transactionalSetDouble(const NodePath& path, double value) {
  checkNumber(path, value);
  // Returns before the transactional entry is written, since setDouble writes its own; the set is
  // logged once. The check above is still needed for the transactional route, which does not pass
  // through setDouble.
  if (!connection_->hasTransactionSupport()) return setDouble(path, value);
  log_.logTransactionDouble(LOG_TRANSACTION_SET, path, value);
  connection_->setDoubleData(path, value, SetValueMode::transactional);
}

void ClientSession::transactionalSetInt(const NodePath& path, int64_t value) {
  if (!connection_->hasTransactionSupport()) return setInt(path, value);
  log_.logTransactionInteger(LOG_TRANSACTION_SET, path, value);
  connection_->setIntegerData(path, value, SetValueMode::transactional);
}

void ClientSession::transactionalSetComplex(const NodePath& path, const std::complex<double>& value) {
  checkNumber(path, value.real());
  checkNumber(path, value.imag());
  if (!connection_->hasTransactionSupport()) return setComplex(path, value);
  log_.logTransactionComplex(LOG_TRANSACTION_SET, path, value);
  connection_->setComplexData(path, value, SetValueMode::transactional);
}

void ClientSession::transactionalSetVector(const NodePath& path, const void* data, QVVectorElementType_enum elementType,
                                           uint64_t count) {
  if (!connection_->hasTransactionSupport()) return setVector(path, data, elementType, count);
  log_.logTransactionVector(LOG_TRANSACTION_SET, path, {elementType, count});
  // Uses the same helper as setVector, so a vector is converted alike inside and outside a
  // transaction.
  setVectorImpl(path, data, elementType, count, SetValueMode::transactional);
}

void ClientSession::transactionalSetByte(const NodePath& path, const std::vector<uint8_t>& value) {
  if (!connection_->hasTransactionSupport()) return setByte(path, value);
  log_.logText(LOG_TRANSACTION_SET, path, textOf(value));
  setByteImpl(path, value, SetValueMode::transactional);
}

// Usage events, device family

void ClientSession::writeUsageEvent(const std::string& text) {
  // A local guard, so it covers both the listing and the write and ends on every way out,
  // exceptions included.
  CommandLog::Suppression quiet(log_);
  // If the listing throws, the answer stays empty and the next usage event asks again.
  if (!usageEventNodeListed_) {
    const std::vector<std::string> nodes = connection_->listNodes(NodePath(kUsageEventNode), kAbsoluteLeavesListing);
    // An empty list and a list that starts with an empty name both count as not listed; the text
    // is then dropped without an error.
    usageEventNodeListed_ = !nodes.empty() && !nodes.front().empty();
  }
  if (*usageEventNodeListed_) setByteImpl(NodePath(kUsageEventNode), bytesOf(text), SetValueMode::normal);
}

std::string ClientSession::getDeviceFamilyFromPath(const std::string& path) {
  // For /dev1234/demods/0/rate the upper-case first level is DEV1234, and the family of that
  // device is looked up through this session. A path such as /qv/config/port starts with QV and
  // gives an empty text.
  const std::string normalized = normalizePathUpper(path);
  // Checked before the lookup, because a pattern could stand for several devices and so has no
  // single family.
  if (hasBranchWildcard(normalized)) VEXAL_THROW(QVException("Device ID must not contain wildcards."));
  const std::string device = firstPathLevel(normalized);
  if (device.size() >= 3 && device.compare(0, 3, "DEV") == 0) return getDeviceFamilyName(*this, device);
  return {};
}

}  // namespace vexal
