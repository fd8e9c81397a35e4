// The node-operation engine of one data-server connection: typed gets and sets, transactions,
// polling, tagged requests, node-tree reads, device commands and the command log.
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "connection/ClientConnection.h"
#include "foundation/threading/TimeTracker.h"
#include "nodes/NodePath.h"
#include "nodes/records/EventPayload.h"
#include "nodes/records/SampleRecords.h"
#include "nodes/tree/CoreNodeTree.h"
#include "qvAPI.h"
#include "session/AsyncRequestTracker.h"
#include "session/CommandLog.h"
#include "session/WaitCheck.h"

namespace vexal {

class VectorPreprocessorSource;
class qvNode;

/// Makes the empty node (one empty chunk) for an event's value type at an API level.
using EventNodeFactory = std::function<std::unique_ptr<qvNode>(const QVEvent&, QVAPIVersion_enum)>;

/// Advances a tag counter: tags run from 1 to 4,294,967,295 and never take the value 0.
uint32_t nextRequestTag(uint32_t& counter);

/// Bits of the poll flags.
enum PollFlag : uint32_t {
  POLL_FILL = 0x0001,         ///< fill holes in the data the poll returns (and detect them)
  POLL_ALIGN_START = 0x0002,  ///< align the start of all nodes of the tree
  POLL_THROW = 0x0004,        ///< throw on sample loss
  POLL_DETECT = 0x0008,       ///< detect data loss
};

/// What a session takes from outside besides host, port and level; tests inject clocks and rules.
struct ClientSessionOptions {
  /// Nanosecond clock of the session's deadlines and request tracker; empty: the performance counter.
  TimeTracker::Clock clock;
  /// Local time written into command-log headers; empty: the system's local time.
  LocalTimeSource logClock;
  /// Vector preprocessing rules; null: the process-wide device node properties.
  VectorPreprocessorSource* preprocessors = nullptr;
  /// Node construction for polled events; empty: the node factory of the node data model.
  EventNodeFactory nodeFactory;
};

/// Performs every node operation of one connection on the calling thread: writes the command-log
/// entry first, then makes one call on the `ClientConnection`. Keeps the per-session caches (time
/// bases, device clocks). One thread at a time; no lock.
class ClientSession {
 public:
  ClientSession(std::string host, uint16_t port, const ClientConnectionFactory& factory, QVAPIVersion_enum apiLevel,
                ClientSessionOptions options = {});
  /// Over a binary message connection (the form module implementations use).
  ClientSession(std::string host, uint16_t port, QVAPIVersion_enum apiLevel);
  ~ClientSession();
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  // Connection

  /// Opens the connection unless it is open and works: one known to be lost, or closed by the data
  /// server while idle, is opened anew. True when it opened a connection. Failures become
  /// QVAPIException with a text naming host, port and level.
  bool connect();
  /// Closes the connection if `connect` was called since the last `disconnect`.
  void disconnect();
  /// Connected, but the connection is known to have failed for good (closed or reset by the data
  /// server, or corrupted): every call fails, and only `connect` opens it anew.
  bool isLost() const;
  /// A request of this session waits for the data server's reply now; safe from any thread (a module's
  /// caller asks why the module's thread does not answer).
  bool waitsForServer() const { return connection_->awaitsReply(); }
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

  // Sets

  /// From now on a single double or complex value that is not a finite number (plain, asynchronous,
  /// synchronous or transactional set) is refused with QVOutOfRangeException before anything is sent: a
  /// module's own session writes no NaN and no infinity as a value. Vectors are sent as given: a module
  /// writes them only as images of formats of their own (the impedance calibration image marks an
  /// unmeasured point as NaN).
  void refuseNonNumbers() { refusesNonNumbers_ = true; }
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
  /// The reference of the last request sent, as a refusal of it names it (0 where requests carry none).
  uint16_t lastRequestReference() const { return connection_->lastRequestReference(); }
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

  // Polling

  /// The node data that arrives during the recording time (seconds, positive), by lower-case path.
  /// Asynchronous replies are checked against the session's request tracker and never become node
  /// data; an event whose value type does not fit the node of its path is dropped with a warning.
  CoreNodeTree poll(double recordingTimeS, int64_t timeoutMs, uint32_t flags, const WaitCheck& check = {});
  /// As `poll` into the caller's tree, whose nodes are stamped from the device clocks; the recording
  /// time is not checked, and expired tracked requests are dropped at the end.
  void pollInto(double recordingTimeS, int64_t timeoutMs, CoreNodeTree& tree, uint32_t flags);
  /// The node of one event, or a `qvNodeNone` when none arrived within the time-out.
  std::shared_ptr<qvNode> pollEvent(int64_t timeoutMs, const WaitCheck& check = {});
  /// The raw event of the connection, unconverted and unlogged; `check` runs while it waits.
  void pollEventRaw(QVEvent& event, int64_t timeoutMs, const WaitCheck& check = {});

  /// Current values of the nodes of a comma- or line-separated path list, read by the server or node
  /// by node (10 s without any event or 60 s overall end the node-by-node read).
  std::vector<std::unique_ptr<qvNode>> get(const std::string& paths, uint32_t flags);

  /// Uploads a memory image file to the real-time processor of a device ("dev1234").
  void programRt(const std::string& deviceId, const std::string& fileName);

  /// The session's request tracker (replies met while polling are checked against it).
  AsyncRequestTracker& requestTracker() { return tracker_; }

 private:
  /// Refuses `value` for `path` when the session refuses values that are not finite numbers.
  void checkNumber(const NodePath& path, double value) const;
  /// The listing that names every leaf below a path by its absolute path.
  static constexpr uint32_t kAbsoluteLeavesListing =
      QV_LIST_NODES_RECURSIVE | QV_LIST_NODES_ABSOLUTE | QV_LIST_NODES_LEAVESONLY;

  void setByteImpl(const NodePath& path, const std::vector<uint8_t>& value, SetValueMode mode);
  void setVectorImpl(const NodePath& path, const void* data, QVVectorElementType_enum elementType, uint64_t count,
                     SetValueMode mode);
  template <class Sample, class CSample>
  Sample readSample(uint32_t code, const NodePath& path, uint16_t valueType);

  class WaitChecker;
  class RecordRoom;
  /// One call on the connection that waits at most the time-out; with a checker the wait is cut into
  /// slices with a check between them. Until `gatherUntil` (on the session's clock) the connection may
  /// let several messages gather before a wait wakes: the caller takes what was received at that time.
  void pollConnection(int64_t timeoutMs, WaitChecker* checker = nullptr,
                      int64_t gatherUntil = std::numeric_limits<int64_t>::min());
  bool eventPresent() const { return event_->valueType != QV_VALUE_TYPE_NONE && event_->count != 0; }
  /// The base (`getTimeBase`) whose time base the node of the path `key` needs from the server before it
  /// can be made; empty when it needs nothing from there (the path's setup or its base's time base is
  /// known, or the path has no base, which fails when the node is made).
  std::string timeBaseLookUp(const std::string& key) const;
  /// Keeps the polled event, bytes and all, until the time base of `base` is known: its node waits for a
  /// read aside of it (`ClientConnection::lookUpDouble`), which may come behind the data on its way; what
  /// the connection received after the event waits there meanwhile. The polled event is none then.
  void parkEvent(const std::string& base);
  /// Waits for the time base of the parked event until `endNs` on the session's clock, calling `between`
  /// between the slices of the wait; true once it has come: the parked event is the polled event again.
  /// A read that fails takes the event with it.
  bool resumeParkedEvent(int64_t endNs, const std::function<void()>& between);
  /// The event path (never read past its field) in lower case: the key of the event's node. Valid
  /// until the next call.
  const std::string& eventKey();
  std::pair<std::string, std::shared_ptr<qvNode>> makeNodeForEvent(uint32_t flags, uint64_t chunkCount);
  /// What a node of the path `key` takes from the path alone, and the samples its stream brought
  /// into the last poll.
  struct PathSetup {
    bool equisampled;
    double timeBase;
    uint64_t lastPollSamples = 0;
  };
  const PathSetup& pathSetup(const std::string& key);
  /// Notes the samples each stream of a poll's tree brought, for the nodes of the next poll.
  void notePolledSamples(const CoreNodeTree& tree);
  void appendEvent(qvNode& node);
  /// The polled event with the bytes of its value that may be read.
  EventPayload eventPayload() const;
  void stampEventNode(const std::string& key, qvNode& node);
  void stampTreeNode(const std::string& key, qvNode& node);
  /// Puts the polled event into its node of `tree` (replies to the request tracker); `align` tells
  /// whether the tree's starts are still to be aligned.
  void collectEvent(double recordingTimeS, CoreNodeTree& tree, uint32_t flags, bool callerTree, RecordRoom& room,
                    bool& align);
  /// Runs one poll of the connection; a message no event can hold (`ApiLengthException`, the message
  /// dropped) is logged as a warning that names it, and false returned with no event.
  bool skipUnreadable(const std::function<void()>& pollOnce);
  /// A vector value that a poll has begun and not finished: when its last block came, and the bytes it holds.
  struct OpenValue {
    int64_t lastBlockNs;
    uint64_t bytes;
  };
  /// Notes whether the node of `key` holds an open vector value now, and the bytes it holds.
  void noteOpenValue(const std::string& key, const qvNode& node);
  /// Ends as failed (`qvNode::endOpenValue`) the open vector values of `tree` that `which` chooses, and
  /// forgets them; a loss that one of them raises is raised once all have ended.
  void endOpenValues(CoreNodeTree& tree, uint32_t flags,
                     const std::function<bool(const std::string&, const OpenValue&)>& which);
  /// Tells the connection the bytes the open vector values hold; false when they and what it holds reach
  /// its bound.
  bool chargeOpenValues();
  /// Charges the open vector values to the connection's bound of what it keeps, and ends them all when
  /// they and what the connection holds reach it; otherwise ends those whose next block has not come
  /// within the continuation time-out.
  void checkOpenValues(CoreNodeTree& tree, uint32_t flags);
  /// Polls events into `tree` until the recording time has passed; returns the clock's last reading.
  /// A caller's tree stamps its nodes from the device clocks.
  int64_t collectEvents(double recordingTimeS, int64_t timeoutMs, CoreNodeTree& tree, uint32_t flags, bool callerTree,
                        WaitChecker* checker = nullptr);
  /// The device id of `path` (`extractDeviceFromPath`); valid until the next call.
  const std::string& deviceOfPath(const std::string& path);
  uint64_t deviceTime(const std::string& path);
  void setDeviceTime(uint64_t timestamp, const std::string& path);
  uint64_t& deviceClock(const std::string& device);
  CoreNodeTree takePollTree();

  std::vector<std::unique_ptr<qvNode>> getViaServer(const std::string& paths, uint32_t flags);
  std::vector<std::unique_ptr<qvNode>> getNodeByNode(const std::string& paths, uint32_t flags);
  struct NodeByNodeGet;
  void storeGetEvent(NodeByNodeGet& get);
  void handleGetEvent(NodeByNodeGet& get);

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
  /// Bytes at the polled event's value pointer that may be read (they may lie in the connection).
  uint64_t eventBytes_ = 0;
  uint32_t tagCounter_ = 0;
  std::shared_ptr<TimeTracker> timeTracker_;
  AsyncRequestTracker tracker_;
  /// Whether the server lists the usage-event node; empty until the server was asked.
  std::optional<bool> usageEventNodeListed_;
  std::vector<std::pair<std::string, uint64_t>> deviceClocks_;
  CoreNodeTree pollTree_;
  // Vector values whose blocks began and have not all come, by event key, with the time of their last
  // block on the monotonic clock and the bytes they hold: one whose blocks stop is lost, never kept
  // waiting without a word, and together they count in the connection's bound of what it keeps.
  std::map<std::string, OpenValue> openValues_;
  uint64_t openValueBytes_ = 0;
  // What the connection was told they hold.
  uint64_t chargedOpenValueBytes_ = 0;
  // No open value can have stalled before this time: the scan of `openValues_` waits for it, so that a
  // poll of many open values does not look at each of them at every event.
  int64_t nextStallCheckNs_ = std::numeric_limits<int64_t>::max();
  // The path setups of the event keys met: a poll hands its nodes on, and the next one makes the
  // nodes of the same streams anew. Keys come from the server; the store is emptied when it is full.
  std::map<std::string, PathSetup> pathSetups_;
  /// A polled event waiting for the time base of its base (`parkEvent`).
  struct ParkedEvent {
    uint32_t valueType = 0;
    uint32_t count = 0;
    std::string path;
    std::string base;
    std::vector<unsigned char> value;
  };
  std::optional<ParkedEvent> parked_;
  // The last event path as it came and its key: a stream repeats its path event after event, and
  // only a new spelling is converted.
  std::string lastEventPath_;
  std::string lastEventKey_;
  // The same for the device id of the last path stamped.
  std::string lastDevicePath_;
  std::string lastDevice_;
  bool refusesNonNumbers_ = false;
  VectorPreprocessorSource* preprocessors_;
  EventNodeFactory nodeFactory_;
  std::shared_ptr<CancelCallback> cancelCallback_;
  std::shared_ptr<ProgressCallback> progressCallback_;
};

}  // namespace vexal
