// The abstract connection to a data server that sessions talk through, with its callbacks and factories.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvAPI.h"

namespace vexal {

class qvNode;
namespace session_protocol {
class RecordSink;
}

/// How a write is sent: 0 normal, 1 synchronous (acknowledged request variant), 2 asynchronous
/// (no reply awaited), 3 transactional (queued until the transaction ends).
enum class SetValueMode : int32_t { normal = 0, synchronous = 1, asynchronous = 2, transactional = 3 };

/// Asked by long operations whether they should stop.
class CancelCallback {
 public:
  virtual ~CancelCallback() = default;
  virtual bool cancel() = 0;
};

/// Told by long operations how far they are, as a fraction from 0 to 1.
class ProgressCallback {
 public:
  virtual ~ProgressCallback() = default;
  virtual void progress(double fraction) = 0;
};

/// Everything the library says to a data server, independent of the wire protocol. One thread at
/// a time; every operation runs to completion on the calling thread.
class ClientConnection {
 public:
  ClientConnection() = default;
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;
  virtual ~ClientConnection() = default;

  /// Opens the connection and performs the handshake.
  virtual void connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) = 0;
  virtual void disconnect() = 0;
  virtual bool isConnected() const = 0;
  /// Connected, but known to have failed for good (the peer closed or reset it, or its stream was
  /// corrupted): every call fails with that, and only `connect` makes it usable again. Connections that
  /// cannot tell say no.
  virtual bool isLost() const { return false; }
  /// Connected, but the data server has closed or reset the connection, as the connection sees it
  /// without a request (one that has been idle since learns of it only here). Connections that cannot
  /// tell say no.
  virtual bool peerClosed() { return false; }
  /// A request of this connection waits for its reply now. Safe from any thread: another thread asks why
  /// the connection's user does not answer. Connections that cannot tell say no.
  virtual bool awaitsReply() const { return false; }
  virtual int64_t getIntegerData(const std::string& path) = 0;
  /// `disconnect`, then discards every received message not yet used.
  virtual void disconnectAndClear() = 0;
  /// The server announced itself with the legacy banner of the ARVEL family.
  virtual bool isArvelServer() const = 0;
  virtual void setCancelCallback(std::weak_ptr<CancelCallback> callback) = 0;
  virtual void setProgressCallback(std::weak_ptr<ProgressCallback> callback) = 0;
  /// 1 while not connected, else the level of the last connect.
  virtual QVAPIVersion_enum apiLevel() const = 0;
  virtual void updateDevices() = 0;
  virtual void disconnectDevice(const std::string& deviceId) = 0;
  /// Returns when every earlier write has taken effect.
  virtual void sync() = 0;
  /// The reference under which the last request went out, as a refusal of it names it
  /// (`ApiRefusedRequestsException`); 0 for connections whose requests carry none.
  virtual uint16_t lastRequestReference() const { return 0; }
  virtual void echoDevice(const std::string& deviceId) = 0;
  virtual void connectDevice(const std::string& deviceId, const std::string& interface,
                             const std::string& parameters) = 0;
  virtual std::vector<std::string> listNodes(const std::string& path, uint32_t flags) = 0;
  virtual std::string listNodesJson(const std::string& path, uint32_t flags) = 0;
  virtual bool asyncGetValueAsPollData(const std::string& path, uint32_t tag) = 0;
  virtual bool hasNewGetSupport() const = 0;
  virtual std::vector<std::unique_ptr<qvNode>> getNodes(const std::string& path, uint32_t flags) = 0;
  virtual void getSample(const std::string& path, void* destination, uint64_t size, uint16_t valueType) = 0;
  virtual double getDoubleData(const std::string& path) = 0;
  /// A read of the double value of `path` for the caller's own use, whose reply may come behind node data
  /// already on its way: the first call for the path sends it, and this call and later ones for the same
  /// path wait at most `timeoutMilliseconds` each for its reply, receiving meanwhile without handing any
  /// node data to a poll (polls go on between them); none while the reply has not come. It fails as a get
  /// fails, and as a reply that has not come once the reply time-out has passed beyond what the data
  /// received after it accounts for. A call for another path gives up the read before. Connections that
  /// cannot keep a read aside read the value at once.
  virtual std::optional<double> lookUpDouble(const std::string& path, uint32_t timeoutMilliseconds) {
    (void)timeoutMilliseconds;
    return getDoubleData(path);
  }
  virtual std::complex<double> getComplexData(const std::string& path) = 0;
  virtual std::vector<uint8_t> getBinaryData(const std::string& path) = 0;
  virtual std::optional<double> setDoubleData(const std::string& path, double value, SetValueMode mode) = 0;
  virtual std::optional<std::complex<double>> setComplexData(const std::string& path, std::complex<double> value,
                                                             SetValueMode mode) = 0;
  virtual std::optional<int64_t> setIntegerData(const std::string& path, int64_t value, SetValueMode mode) = 0;
  virtual void setBinaryData(const std::string& path, const std::vector<uint8_t>& value, SetValueMode mode) = 0;
  virtual bool hasTransactionSupport() const = 0;
  virtual void beginTransaction() = 0;
  virtual void endTransaction() = 0;
  /// Fills `event` with the next piece of node data, or leaves value type 0 and count 0.
  virtual void poll(QVEvent& event, uint32_t timeoutMilliseconds) = 0;
  /// As `poll`, but the records of plain node data may be left where they were received:
  /// `event.value` then points there, valid until the next call on this connection. Returns how
  /// many bytes at `event.value` may be read. Consumers that append at once skip one copy.
  virtual uint64_t pollInPlace(QVEvent& event, uint32_t timeoutMilliseconds) {
    poll(event, timeoutMilliseconds);
    return sizeof event.data;
  }
  /// For the next poll only: for a caller that collects every event of a stretch of time ending
  /// `nanoseconds` from now and takes what was received at its end (`pollReceived`), its waits within
  /// that stretch may let several messages gather before they wake, and it then receives them at once.
  /// Connections that cannot wake once for several messages ignore it.
  virtual void gatherFor(int64_t nanoseconds) { (void)nanoseconds; }
  /// Bytes of node data received and not handed out by a poll yet (0 when not known): a poll that
  /// drains a backlog gets at least these without waiting.
  virtual uint64_t queuedBytes() { return 0; }
  /// As `queuedBytes`, of the node data of `path` alone (as the messages spell it): what a poll of that
  /// path's node gets without waiting. Connections that cannot tell the paths apart give `queuedBytes`.
  virtual uint64_t queuedBytes(std::string_view path) {
    (void)path;
    return queuedBytes();
  }
  /// The bound of what the connection keeps of what it receives for polling, in bytes (0: none).
  virtual uint64_t keptBytesBound() const { return 0; }
  /// The vector values that the session's polls have begun and not finished hold `bytes`: they count in
  /// that bound with what the connection holds. False when the two together reach it.
  virtual bool chargeOpenValues(uint64_t bytes) {
    (void)bytes;
    return true;
  }
  /// While set, the records of large node data may be received straight into the room `sink` gives
  /// for them; the in-place event of such a message then points there. Clearing it ends every use
  /// of that room (and counts the last in-place event as used). Connections that cannot ignore it.
  virtual void setRecordSink(session_protocol::RecordSink* sink) { (void)sink; }
  /// As `pollInPlace` without receiving or waiting: the next event of what was received already.
  /// While a sink is set, records still arriving into its room are cut first, after the last whole
  /// record but two: those before the cut become node data of their own, and the rest of the message
  /// follows later as node data of the remaining records. Value type 0 and count 0 when there is none.
  /// A sink that goes after these leaves no records of its room to any later message.
  virtual uint64_t pollReceived(QVEvent& event) {
    event.valueType = 0;
    event.count = 0;
    return sizeof event.data;
  }
  virtual void setVector(const std::string& path, const void* data, QVVectorElementType_enum elementType,
                         uint64_t elementCount, SetValueMode mode) = 0;
  virtual void subscribe(const std::string& path, bool subscribe) = 0;
  virtual bool asyncSubscribe(const std::string& path, bool subscribe, uint32_t tag) = 0;
  virtual void getValueAsPollData(const std::string& path) = 0;
  virtual bool supportsUsageEvent() const = 0;
  virtual bool supportsServerRevisionCheck() const = 0;
};

/// Makes connections in their initial, unconnected state.
class ClientConnectionFactory {
 public:
  virtual ~ClientConnectionFactory() = default;
  virtual std::unique_ptr<ClientConnection> create() const = 0;
};

/// Makes `BinmsgConnection`s, the default connection kind.
class BinmsgConnectionFactory : public ClientConnectionFactory {
 public:
  std::unique_ptr<ClientConnection> create() const override;
};

/// The process-wide binary message connection factory.
const ClientConnectionFactory& binmsgConnectionFactory();

}  // namespace vexal
