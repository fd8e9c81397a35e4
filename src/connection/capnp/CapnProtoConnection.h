// The data-server connection over the Cap'n Proto session protocol, which offers only a subset of requests.
#pragma once

#include <memory>

#include "connection/ClientConnection.h"
#include "connection/ReplyTimeout.h"

namespace vexal {

/// Talks to the data server through its `Session` capability over Cap'n Proto two-party RPC:
/// reads integers, writes integers, byte arrays and vectors, and lists nodes. Every other
/// request fails at once. Its RPC client and event loop belong to the thread that connected it.
/// A request fails with the texts of every data-server connection (connection/ConnectionFailure.h) when the
/// server cannot be reached, closes the connection or sends what the RPC system refuses, and with
/// `ApiTimeoutException` when no reply comes within the reply time-out.
class CapnProtoConnection : public ClientConnection {
 public:
  /// Each request waits at most `replyMilliseconds` for its reply.
  explicit CapnProtoConnection(uint32_t replyMilliseconds = defaultReplyMilliseconds);
  ~CapnProtoConnection() override;

  void connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) override;
  void disconnect() override;
  bool isConnected() const override;
  int64_t getIntegerData(const std::string& path) override;
  void disconnectAndClear() override;
  bool isArvelServer() const override;
  void setCancelCallback(std::weak_ptr<CancelCallback> callback) override;
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback) override;
  QVAPIVersion_enum apiLevel() const override;
  void updateDevices() override;
  void disconnectDevice(const std::string& deviceId) override;
  void sync() override;
  void echoDevice(const std::string& deviceId) override;
  void connectDevice(const std::string& deviceId, const std::string& interface, const std::string& parameters) override;
  std::vector<std::string> listNodes(const std::string& path, uint32_t flags) override;
  std::string listNodesJson(const std::string& path, uint32_t flags) override;
  bool asyncGetValueAsPollData(const std::string& path, uint32_t tag) override;
  /// Throws rather than answering false: callers that probe it must be ready for that.
  bool hasNewGetSupport() const override;
  std::vector<std::unique_ptr<qvNode>> getNodes(const std::string& path, uint32_t flags) override;
  void getSample(const std::string& path, void* destination, uint64_t size, uint16_t valueType) override;
  double getDoubleData(const std::string& path) override;
  std::complex<double> getComplexData(const std::string& path) override;
  std::vector<uint8_t> getBinaryData(const std::string& path) override;
  std::optional<double> setDoubleData(const std::string& path, double value, SetValueMode mode) override;
  std::optional<std::complex<double>> setComplexData(const std::string& path, std::complex<double> value,
                                                     SetValueMode mode) override;
  /// Never reports an acknowledged value.
  std::optional<int64_t> setIntegerData(const std::string& path, int64_t value, SetValueMode mode) override;
  /// Always sent as a normal write, whatever the mode.
  void setBinaryData(const std::string& path, const std::vector<uint8_t>& value, SetValueMode mode) override;
  /// Throws rather than answering false: callers that probe it must be ready for that.
  bool hasTransactionSupport() const override;
  void beginTransaction() override;
  void endTransaction() override;
  void poll(QVEvent& event, uint32_t timeoutMilliseconds) override;
  /// Sends the whole vector in one request; the mode is not sent.
  void setVector(const std::string& path, const void* data, QVVectorElementType_enum elementType, uint64_t elementCount,
                 SetValueMode mode) override;
  void subscribe(const std::string& path, bool subscribe) override;
  bool asyncSubscribe(const std::string& path, bool subscribe, uint32_t tag) override;
  void getValueAsPollData(const std::string& path) override;
  bool supportsUsageEvent() const override;
  bool supportsServerRevisionCheck() const override;

 private:
  struct Rpc;

  Rpc& ensureConnection();

  uint32_t replyMilliseconds_;
  // Empty while not connected; the Cap'n Proto types stay out of this header.
  std::unique_ptr<Rpc> rpc_;
};

}  // namespace vexal
