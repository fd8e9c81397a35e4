// The node-operation engine of one data-server connection: typed gets and sets, transactions,
// polling, tagged requests, node-tree reads, device commands and the command log.
#pragma once

#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "connection/ClientConnection.h"
#include "foundation/NodeTextReader.h"
#include "foundation/TimeTracker.h"
#include "nodes/NodePath.h"
#include "nodes/records/SampleRecords.h"
#include "qvAPI.h"
#include "session/AsyncRequestTracker.h"
#include "session/CommandLog.h"

namespace vexal {

class VectorPreprocessorSource;

/// What a session takes from outside besides host, port and level; tests inject clocks and rules.
struct ClientSessionOptions {
  /// Nanosecond clock of the session's deadlines and request tracker; empty: the performance counter.
  TimeTracker::Clock clock;
  /// Local time written into command-log headers; empty: the system's local time.
  LocalTimeSource logClock;
  /// Vector preprocessing rules; null: the process-wide device node properties.
  VectorPreprocessorSource* preprocessors = nullptr;
};

/// Performs every node operation of one connection on the calling thread: writes the command-log
/// entry first, then makes one call on the `ClientConnection`. Keeps the per-session caches (time
/// bases, device clocks). One thread at a time; no lock.
class ClientSession : public NodeTextReader {
 public:
  ClientSession(std::string host, uint16_t port, const ClientConnectionFactory& factory, QVAPIVersion_enum apiLevel,
                ClientSessionOptions options = {});
  /// Over a binary message connection (the form module implementations use).
  ClientSession(std::string host, uint16_t port, QVAPIVersion_enum apiLevel);
  ~ClientSession() override;
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  // Connection

  /// Opens the connection unless it is open; failures become QVAPIException with a text naming host,
  /// port and level.
  void connect();
  /// Closes the connection if `connect` was called since the last `disconnect`.
  void disconnect();
  QVAPIVersion_enum getApiLevel() const { return apiLevel_; }
  QVAPIVersion_enum getConnectionAPILevel() const { return connection_->apiLevel(); }
  bool supportsUsageEvent() const { return connection_->supportsUsageEvent(); }
  bool supportsServerRevisionCheck() const { return connection_->supportsServerRevisionCheck(); }
  void setCancelCallback(std::shared_ptr<CancelCallback> callback);
  void setProgressCallback(std::shared_ptr<ProgressCallback> callback);

  // Command log

  void enableLogging(uint32_t flags, const std::string& fileName) { log_.enable(flags, fileName); }
  void disableLogging() { log_.disable(); }
  void setLogStyle(int32_t style) { log_.setFormat(style); }
  bool isLoggingFileOpen() const { return log_.fileOpen(); }

  // Gets

  double getDouble(const NodePath& path);
  int64_t getInt(const NodePath& path);
  std::complex<double> getComplex(const NodePath& path);
  std::vector<uint8_t> getByte(const NodePath& path);
  /// The node's bytes as text, one for one (a final zero byte stays).
  std::string getString(const NodePath& path);
  std::string getString(const std::string& path) override { return getString(NodePath(path)); }

  // Sets

  void setDouble(const NodePath& path, double value);
  void asyncSetDouble(const NodePath& path, double value);
  /// The value the device applied when the server reports one, otherwise `value`.
  double syncSetDouble(const NodePath& path, double value);
  void setInt(const NodePath& path, int64_t value);
  void asyncSetInt(const NodePath& path, int64_t value);
  int64_t syncSetInt(const NodePath& path, int64_t value);
  void setComplex(const NodePath& path, const std::complex<double>& value);
  void setString(const NodePath& path, const std::string& value);
  void asyncSetString(const NodePath& path, const std::string& value);
  void syncSetString(const NodePath& path, const std::string& value);
  void setByte(const NodePath& path, const std::vector<uint8_t>& value);
  void asyncSetByte(const NodePath& path, const std::vector<uint8_t>& value);
  void syncSetByte(const NodePath& path, const std::vector<uint8_t>& value);
  void setVector(const NodePath& path, const void* data, QVVectorElementType_enum elementType, uint64_t count);

  // Transactions (sets join them only when the connection supports transactions)

  void beginTransaction();
  void endTransaction();
  void transactionalSetDouble(const NodePath& path, double value);
  void transactionalSetInt(const NodePath& path, int64_t value);
  void transactionalSetComplex(const NodePath& path, const std::complex<double>& value);
  void transactionalSetVector(const NodePath& path, const void* data, QVVectorElementType_enum elementType,
                              uint64_t count);
  void transactionalSetByte(const NodePath& path, const std::vector<uint8_t>& value);

  /// Writes the text to the usage-event node when the server lists that node (asked once per
  /// session); never logged.
  void writeUsageEvent(const std::string& text);

  /// The family text of the device a path starts with; empty for paths not under a device.
  std::string getDeviceFamilyFromPath(const std::string& path);
  /// Seconds per time-stamp tick of the device or server base of a path, read once per base.
  double getTimeBase(const std::string& path);

  // Single samples, listing, device commands

  CoreDemodSample getSample(const NodePath& path);
  CoreDioSample getDIO(const NodePath& path);
  CoreAuxInSample getAuxInSample(const NodePath& path);
  void getAsEvent(const NodePath& path);
  /// Sends the tagged request (the caller's tag, not tracked); false when the server took the
  /// untagged form instead.
  bool asyncGetAsEvent(const NodePath& path, uint32_t tag);
  std::vector<std::string> listNodes(const std::string& path, uint32_t flags);
  std::string listNodesJSON(const std::string& path, uint32_t flags);
  void sync();
  void echoDevice(const std::string& deviceId);
  /// Does nothing on a closed connection, as do `disconnectDevice` and `updateDevices`.
  void connectDevice(const std::string& serial, const std::string& interface, const std::string& parameters);
  void disconnectDevice(const std::string& deviceId);
  void updateDevices();

  // Subscriptions

  void subscribe(const NodePath& path);
  void unsubscribe(const NodePath& path);
  void asyncSubscribe(const NodePath& path, uint32_t tag);
  void asyncUnsubscribe(const NodePath& path, uint32_t tag);

  /// Uploads a memory image file to the real-time processor of a device ("dev1234").
  void programRt(const std::string& deviceId, const std::string& fileName);

  /// The session's request tracker (replies met while polling into a tree are checked against it).
  AsyncRequestTracker& requestTracker() { return tracker_; }

 private:
  void setByteImpl(const NodePath& path, const std::vector<uint8_t>& value, SetValueMode mode);
  void setVectorImpl(const NodePath& path, const void* data, QVVectorElementType_enum elementType, uint64_t count,
                     SetValueMode mode);
  template <class Sample, class CSample>
  Sample readSample(uint32_t code, const NodePath& path, uint16_t valueType);

  std::unique_ptr<ClientConnection> connection_;
  std::string host_;
  uint16_t port_;
  QVAPIVersion_enum apiLevel_;
  bool opened_ = false;
  std::map<std::string, double> timeBases_;
  TimeTracker::Clock clock_;
  int64_t clockStamp_;
  CommandLog log_;
  std::unique_ptr<QVEvent> event_;
  uint32_t tagCounter_ = 0;
  std::shared_ptr<TimeTracker> timeTracker_;
  AsyncRequestTracker tracker_;
  /// 2 not yet asked, 1 the server lists the usage-event node, 0 it does not.
  int32_t usageEventNodeState_ = 2;
  std::vector<std::pair<std::string, uint64_t>> deviceClocks_;
  VectorPreprocessorSource* preprocessors_;
  std::shared_ptr<CancelCallback> cancelCallback_;
  std::shared_ptr<ProgressCallback> progressCallback_;
};

}  // namespace vexal
