// The data-server connection over the binary message protocol.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "connection/ClientConnection.h"
#include "connection/binmsg/BinmsgRequestEngine.h"
#include "connection/binmsg/BinmsgTimeouts.h"
#include "connection/binmsg/framing/RecordSink.h"
#include "foundation/platform/Platform.h"

namespace vexal {

/// `ClientConnection` over the binary message protocol: TCP transport, text handshake, then
/// framed requests matched to replies by reference. Scope blocks are assembled per node path
/// while polling.
class ScopeBlockAssembler;

class BinmsgConnection : public ClientConnection {
 public:
  explicit BinmsgConnection(const BinmsgTimeouts& timeouts = {}, TimeTracker::Clock clock = {});
  ~BinmsgConnection() override;

  void connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) override;
  /// Performs the handshake over a socket that is already open and owns it from then on; `connect`
  /// opens its TCP socket and continues here. Tests and fuzz targets hand in sockets of their own.
  void connectOver(std::unique_ptr<ClientSocket> socket, QVAPIVersion_enum apiLevel);
  void disconnect() override;
  bool isConnected() const override { return engine_.connected(); }
  bool isLost() const override { return engine_.lost(); }
  bool peerClosed() override { return engine_.peerClosed(); }
  bool awaitsReply() const override { return engine_.awaitsReply(); }
  void disconnectAndClear() override;
  bool isArvelServer() const override { return arvelServer_; }
  void setCancelCallback(std::weak_ptr<CancelCallback> callback) override { cancelCallback_ = std::move(callback); }
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback) override {
    progressCallback_ = std::move(callback);
  }
  QVAPIVersion_enum apiLevel() const override { return apiLevel_; }
  bool hasNewGetSupport() const override { return newGetSupport_; }
  bool hasTransactionSupport() const override { return transactionSupport_; }
  bool supportsUsageEvent() const override { return true; }
  bool supportsServerRevisionCheck() const override { return true; }
  /// The server returns acknowledged values for synchronous writes.
  bool hasAcknowledgedSetSupport() const { return acknowledgedSet_; }

  int64_t getIntegerData(const std::string& path) override;
  void updateDevices() override;
  void disconnectDevice(const std::string& deviceId) override;
  void sync() override;
  uint16_t lastRequestReference() const override { return engine_.lastReference(); }
  void echoDevice(const std::string& deviceId) override;
  void connectDevice(const std::string& deviceId, const std::string& interface, const std::string& parameters) override;
  std::vector<std::string> listNodes(const std::string& path, uint32_t flags) override;
  std::string listNodesJson(const std::string& path, uint32_t flags) override;
  bool asyncGetValueAsPollData(const std::string& path, uint32_t tag) override;
  std::vector<std::unique_ptr<qvNode>> getNodes(const std::string& path, uint32_t flags) override;
  void getSample(const std::string& path, void* destination, uint64_t size, uint16_t valueType) override;
  double getDoubleData(const std::string& path) override;
  std::optional<double> lookUpDouble(const std::string& path, uint32_t timeoutMilliseconds) override;
  std::complex<double> getComplexData(const std::string& path) override;
  std::vector<uint8_t> getBinaryData(const std::string& path) override;
  std::optional<double> setDoubleData(const std::string& path, double value, SetValueMode mode) override;
  std::optional<std::complex<double>> setComplexData(const std::string& path, std::complex<double> value,
                                                     SetValueMode mode) override;
  std::optional<int64_t> setIntegerData(const std::string& path, int64_t value, SetValueMode mode) override;
  void setBinaryData(const std::string& path, const std::vector<uint8_t>& value, SetValueMode mode) override;
  void beginTransaction() override;
  void endTransaction() override;
  void poll(QVEvent& event, uint32_t timeoutMilliseconds) override;
  uint64_t pollInPlace(QVEvent& event, uint32_t timeoutMilliseconds) override;
  uint64_t queuedBytes() override;
  uint64_t queuedBytes(std::string_view path) override;
  uint64_t keptBytesBound() const override { return engine_.timeouts().pendingDataBytes; }
  bool chargeOpenValues(uint64_t bytes) override { return engine_.chargeOpenValues(bytes); }
  void gatherFor(int64_t nanoseconds) override { gatherNanoseconds_ = nanoseconds; }
  void setRecordSink(session_protocol::RecordSink* sink) override;
  uint64_t pollReceived(QVEvent& event) override;
  void setVector(const std::string& path, const void* data, QVVectorElementType_enum elementType, uint64_t elementCount,
                 SetValueMode mode) override;
  void subscribe(const std::string& path, bool subscribe) override;
  bool asyncSubscribe(const std::string& path, bool subscribe, uint32_t tag) override;
  void getValueAsPollData(const std::string& path) override;

  /// The request engine, on which the operations are built.
  BinmsgRequestEngine& requestEngine() { return engine_; }

 private:
  void handshake(QVAPIVersion_enum apiLevel);
  /// The bytes of `queuedBytes`, of the node data of `*path` alone when `path` is given.
  uint64_t queuedBytesOf(const std::string_view* path);

  /// The socket's payload buffer, holding the path as the request's first field.
  std::vector<unsigned char>& startPayload(const std::string& path);
  /// Frames the payload under a new reference, flushes it and returns the reference.
  uint16_t sendRequest(MessageType type);
  /// Waits for `reference` until the call's deadline (by default the reply time-out from now); a reply
  /// of another type than `expected` goes to `reportCommandError`.
  SessionRawSequence waitReply(uint16_t reference, MessageType expected, BinmsgRequestEngine::Deadline deadline);
  SessionRawSequence waitReply(uint16_t reference, MessageType expected, uint32_t timeoutMilliseconds);
  SessionRawSequence waitReply(uint16_t reference, MessageType expected);
  /// As `waitReply` for a reply to a get of `path`; a command status of code 0 in its place is a failure too.
  SessionRawSequence waitGetReply(uint16_t reference, MessageType expected, const std::string& path,
                                  BinmsgRequestEngine::Deadline deadline);
  /// Get request, accepted reply and the node-data reply with at least its 6 head bytes.
  SessionRawSequence getValueReply(const std::string& path);
  /// The read aside of `lookUpDouble`: its reference and path, whether the server accepted it, where its
  /// replies are looked for, and the clock and the bytes of the stream when it went out.
  struct LookUp {
    uint16_t reference = 0;
    std::string path;
    bool accepted = false;
    SequenceCursor cursor;
    int64_t sentNanoseconds = 0;
    uint64_t framedBytes = 0;
  };
  void startLookUp(const std::string& path);
  /// The value of the read aside once its replies are queued (none before); raises what they say.
  std::optional<double> takeLookUpReplies();
  /// Whether the read aside waited for its reply longer than the reply time-out and the time the bytes
  /// received since it went out take on the slowest link, or longer than it takes for more bytes than the
  /// connection holds.
  bool lookUpOverdue();
  void giveUpLookUp();
  /// Whether a write in this mode waits for its replies, or only a refusal is of any use.
  ExpectedReplies::Wait writeWait(SetValueMode mode) const;
  /// Refuses, before anything is framed, a write that would wait for the server's answer while a
  /// transaction is open: the server answers the writes inside one only when it ends.
  void refuseAnswerWaitInTransaction(const std::string& path) const;
  /// Whether a transaction is open on a connection that still works (a lost one has none left).
  bool inOpenTransaction() const;
  /// Refuses a sync or echo (`call` names it) while a transaction is open: it would return before the
  /// writes inside the transaction took effect.
  void refuseSyncInTransaction(const std::string& call) const;
  template <typename T>
  std::optional<T> setNumeric(const std::string& path, T value, SetValueMode mode);
  template <typename T>
  std::optional<T> processSetNumericReply(uint16_t reference, const std::string& path,
                                          BinmsgRequestEngine::Deadline deadline);
  /// Waits until the server has answered each of the `sent` chunks of the upload of `reference` once,
  /// `acknowledged` of them already; a refusal or an answer more than the chunks sent raises.
  void awaitChunkReplies(const std::string& path, uint16_t reference, uint32_t sent, uint32_t acknowledged,
                         const std::function<bool()>& cancelled);
  void serverSync();
  void legacySync();
  void echoSync(const std::vector<std::string>& devices);
  void waitResponseARVEL(const std::vector<std::string>& devices, uint64_t token);
  /// The poll of both kinds; returns the bytes of the event's value that may be read.
  uint64_t pollEvent(QVEvent& event, uint32_t timeoutMilliseconds, bool inPlace);
  /// The next event of a message walk; false when none. `bytes`: as `pollEvent` returns.
  bool pollQueue(QVEvent& event, bool inPlace, uint64_t& bytes);
  bool checkScopeTimeouts(QVEvent& event);
  /// Milliseconds of the next wait for data, with `leftNanoseconds` left of the poll's time-out.
  uint32_t waitSlice(int64_t leftNanoseconds) const;

  std::weak_ptr<CancelCallback> cancelCallback_;
  std::weak_ptr<ProgressCallback> progressCallback_;
  QVAPIVersion_enum apiLevel_ = QV_API_VERSION_1;
  BinmsgRequestEngine engine_;
  bool arvelServer_ = false;
  bool transactionSupport_ = false;
  /// The begin mark was framed and the end mark not yet.
  bool transactionOpen_ = false;
  bool newGetSupport_ = false;
  bool acknowledgedSet_ = false;
  bool firstSubscription_ = true;
  std::map<std::string, std::unique_ptr<ScopeBlockAssembler>> scopeAssemblers_;
  /// The message an in-place event points into: left unconsumed, so that its buffer stays, until
  /// the next poll. Behind the data cursor, no other walk of the queue takes it.
  SessionRawSequence* inPlaceMessage_ = nullptr;
  /// The stretch of time in which the next poll's waits may gather (`gatherFor`).
  int64_t gatherNanoseconds_ = 0;
  /// Hands the caller's sink the records of node data only when no node data waits ahead of them
  /// in the queue: the room it gives is where the next records of its node go.
  class RecordsInOrder : public session_protocol::RecordSink {
   public:
    explicit RecordsInOrder(const SessionRawQueue& queue) : queue_(queue) {}
    unsigned char* recordRoom(const session_protocol::RecordsHead& head) override;
    bool roomBehind(const unsigned char* end, uint64_t bytes) override {
      return target != nullptr && target->roomBehind(end, bytes);
    }
    session_protocol::RecordSink* target = nullptr;

   private:
    const SessionRawQueue& queue_;
  };
  RecordsInOrder recordsInOrder_{engine_.queue()};
  std::unique_ptr<QVEvent> nodeEvent_;
  std::unique_ptr<QVEvent> echoEvent_;
  std::optional<LookUp> lookUp_;
  platform::TimerResolutionGuard timerResolution_;
};

}  // namespace vexal
