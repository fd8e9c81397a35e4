// Request and reply machinery of the binary message connection: references, waits, error surfacing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "connection/binmsg/BinmsgTimeouts.h"
#include "connection/binmsg/ExpectedReplies.h"
#include "connection/binmsg/SequenceNumber.h"
#include "connection/binmsg/framing/BlockTimer.h"
#include "connection/binmsg/framing/ReceivedMessage.h"
#include "connection/binmsg/framing/SequenceCursor.h"
#include "connection/binmsg/socket/ClientSocket.h"
#include "foundation/threading/TimeTracker.h"
#include "foundation/threading/Timeout.h"

namespace vexal {

/// Owns the socket while connected and the queue of received messages with its three cursors;
/// sends numbered requests and waits for their replies on the socket's readiness.
class BinmsgRequestEngine {
 public:
  explicit BinmsgRequestEngine(const BinmsgTimeouts& timeouts, TimeTracker::Clock clock = {});
  BinmsgRequestEngine(const BinmsgRequestEngine&) = delete;
  BinmsgRequestEngine& operator=(const BinmsgRequestEngine&) = delete;

  /// Takes the socket; its framing keeps only the replies that requests of this engine expect.
  void attach(std::unique_ptr<ClientSocket> socket);
  /// Destroys the socket. Messages whose payload lived in its buffers go with it.
  void detach();
  bool connected() const { return socket_ != nullptr; }
  /// Connected over a socket that failed for good (`ClientSocket::lost`).
  bool lost() const { return socket_ != nullptr && socket_->lost(); }
  /// Connected over a socket whose peer has closed or reset it (`ClientSocket::peerClosed`).
  bool peerClosed() { return socket_ != nullptr && socket_->peerClosed(); }
  /// Throws `ApiConnectionException` without a socket.
  ClientSocket& checkConnected();

  /// The next reference for a request the server answers: 1 ... 65535, then 1 again. How its
  /// replies are waited for decides which of them the framing keeps (`ExpectedReplies`).
  uint16_t nextReference(ExpectedReplies::Wait wait = ExpectedReplies::Wait::Reply);
  /// The reference `nextReference` gave last.
  uint16_t lastReference() const { return sequence_.value; }
  /// No request waits any more: replies to earlier ones are dropped as they arrive (those of a read aside,
  /// `ExpectedReplies::Wait::Aside`, are kept until it is given up).
  void settleRequests() { expected_.settled(); }
  /// Whether `reference` is that of the read aside: no walk of the queue but its own takes its replies.
  bool aside(uint16_t reference) const { return expected_.aside(reference); }
  /// Whether a command status of `reference` is an earlier request's refusal (`ExpectedReplies::reportable`).
  bool reportable(uint16_t reference) const { return expected_.reportable(reference); }
  /// The read aside is over: its replies still to come are dropped as they arrive, and those queued are
  /// replies nobody waits for.
  void giveUpAside() { expected_.givenUpAside(); }
  /// The server's answer to the handshake came: from now on a message of reference 0 that is no node data
  /// answers no request and is dropped as it arrives.
  void greeted() { expected_.greeted(); }
  /// Appends a 16-bit length and the bytes; `ApiLengthException` beyond 65,535 bytes.
  static void appendStringToMessage(std::vector<unsigned char>& payload, const std::string& text);
  /// Frames the socket's payload buffer as one message and sends it.
  void send(MessageType type, uint16_t reference);

  /// The moment, on the engine's time tracker, by which every reply of one call must have come: a call
  /// has one deadline however many messages it waits for.
  struct Deadline {
    int64_t nanoseconds = 0;
  };
  /// The deadline `milliseconds` from now.
  Deadline deadlineIn(uint32_t milliseconds);
  /// The deadline of an ordinary call: the reply time-out from now.
  Deadline replyDeadline() { return deadlineIn(timeouts_.replyMilliseconds); }

  /// Waits for the message with `reference`, consuming it; `ApiTimeoutException` once the deadline has
  /// passed (a message queued already is still taken), or corrupted data when a block being received fell
  /// behind the slowest link by the reply time-out (`receive`). A message of `reference` being received holds
  /// the wait beyond the deadline by the time its bytes take on that link (`BlockTimer::earned`): a long
  /// reply that keeps the slowest link's pace comes whole, one that falls behind it (trickled, or announced
  /// longer than what follows) times out, or ends the stream as above. A wait that starts after the
  /// pending-data time-out has run out drops what the reply waits passed and nobody polled, and then every
  /// message of node data (reference 0) that arrives before its reply, however fast it comes; it warns once.
  SessionRawSequence pollAndWaitForMsgRef(uint16_t reference, Deadline deadline);
  SessionRawSequence pollAndWaitForMsgRef(uint16_t reference, uint32_t timeoutMilliseconds) {
    return pollAndWaitForMsgRef(reference, deadlineIn(timeoutMilliseconds));
  }
  SessionRawSequence pollAndWaitForMsgRef(uint16_t reference) {
    return pollAndWaitForMsgRef(reference, replyDeadline());
  }
  /// A reply did not come in time: `ApiTimeoutException` (with `text`, when given), unless the block
  /// being received fell behind the slowest link by the reply time-out, whose framing is then lost. A late
  /// reply amid a stream is a time-out, and the connection goes on.
  [[noreturn]] void replyTimedOut(const std::string& text = {});
  /// A message of `reference` (never 0) is being received: its header has come and its last byte has not.
  bool replyArriving(uint16_t reference);
  /// A `pollAndWaitForMsgRef` waits now; read from any thread.
  bool awaitsReply() const { return awaitingReply_.load(); }
  /// Throws `ApiRefusedRequestsException` for the unconsumed command statuses of other requests, every one
  /// of them listed (the message is the first one's).
  void checkAsyncErrors(uint16_t reference);
  /// A command status of code 0 (no error) in place of a reply -> `ApiCommandException` saying so.
  static void reportStatusOfSuccess(const SessionRawSequence& message);
  /// Command status -> `ApiRefusedRequestsException` of that one refusal (`reportStatusOfSuccess` first);
  /// any other type -> `ApiCommandException`.
  [[noreturn]] static void reportCommandError(const SessionRawSequence& message);
  /// A refused write: `ApiRefusedRequestsException` whose message names the status only (the server's text
  /// stays in its refusal); any other type -> `ApiCommandException`.
  [[noreturn]] static void reportWriteRefusal(const SessionRawSequence& message);
  /// The count word of replies 6 and 10; 0 means the path does not exist (`ApiNotFoundException`).
  static uint32_t handleCommandStatus(const SessionRawSequence& message, const std::string& path);
  /// Reads the socket at most every drain interval and surfaces errors of earlier requests. Node data
  /// nobody polled goes by the pending-data rule there too: a transaction of many writes reads the
  /// socket only here, however long it stays open.
  void drainIncoming();
  /// Marks as consumed what the reply wait has passed and nobody polled; warns when node data went.
  void dropPendingData(bool warn);
  void restartPendingDataTimeout() { pendingDataTimeout_.restart(); }

  /// Collects what the socket has received into the queue. When the bytes held for it, for the reply
  /// being read (`chargeReply`) and in open vector values (`chargeOpenValues`) reach the bound
  /// (`BinmsgTimeouts::pendingDataBytes`), the node data in it that nobody polled is dropped. A block that
  /// fell behind the slowest link a server may be on (`BinmsgTimeouts::slowestLinkBytesPerSecond`) by the
  /// reply time-out, counted from the end of its header in the program's own time
  /// (`session_protocol::BlockTimer`), will not come whole: the stream's framing is lost
  /// (`ClientSocket::abandonBlock`), in a poll as in a reply wait. Time away from the socket counts unless
  /// the socket is full when the program comes back, as then it may have held the server back.
  void receive();
  /// Waits at most `milliseconds` for bytes (`ClientSocket::waitForData`, `waitToGather`); the time, up to
  /// the wait's end, counts for the block being received, which loses the stream's framing when that makes
  /// it overdue (as in `receive`). The clock is read at the end of the wait.
  void waitForData(uint32_t milliseconds);
  void waitToGather(uint32_t milliseconds);
  /// The reply being read holds `bytes` more of what the server sent (in the nodes made of it), in the
  /// same bound as what the socket holds; false once the reply alone holds more than the bound.
  bool chargeReply(uint64_t bytes);
  /// The reply was handed over or given up: the connection holds nothing more of it.
  void releaseReply() { replyBytes_ = 0; }
  /// The open vector values of the session's polls hold `bytes`, in the same bound as what the socket
  /// holds; false when the two together reach it (the session then ends those values).
  bool chargeOpenValues(uint64_t bytes);
  /// The paths whose node data the connection asked for; data of any other path is dropped as it arrives.
  AskedPaths& askedPaths() { return expected_.asked(); }
  /// True (and re-armed) when the drain interval has passed.
  bool drainDue();
  /// Drops unpolled data when its time-out has passed, then consumes every message of `reference` (and of
  /// `fence`, unless 0) from the reply cursor on, in the order they came, handing each to `each`; returns how
  /// many there were.
  uint32_t consumeReplies(uint16_t reference, const std::function<void(const SessionRawSequence&)>& each,
                          uint16_t fence = 0);

  SessionRawQueue& queue() { return queue_; }
  SequenceCursor& dataCursor() { return dataCursor_; }
  /// Forgets every received message.
  void clearQueue();
  const std::shared_ptr<TimeTracker>& timeTracker() const { return tracker_; }
  const BinmsgTimeouts& timeouts() const { return timeouts_; }

 private:
  /// What one firing of the pending-data rule dropped: whether node data went, and its paths.
  struct DroppedData {
    bool found = false;
    bool dropped = false;
    std::set<std::string> paths;
  };
  /// Marks the message consumed unless it is; notes it in `dropped` (`onlyData`: only messages the
  /// server sent on its own, reference 0).
  static void dropMessage(SessionRawSequence& message, DroppedData& dropped, bool onlyData);
  /// Walks the data cursor up to the reply cursor, dropping every message on the way.
  void dropPassedMessages(DroppedData& dropped);
  /// Why unpolled data went, for the warning.
  enum class DropReason { none, noPoll, bytes };
  /// Drops every message of node data (reference 0) from the data cursor to the end of the queue that
  /// nobody polled, apart from those a scope shot in assembly holds; warns once for `reason`.
  void dropUnpolled(DropReason reason);
  /// Restarts the pending-data time-out when anything was found and, unless `reason` is none, logs the
  /// warning and the paths once.
  void reportDropped(const DroppedData& dropped, DropReason reason);
  /// Loses the stream's framing when the block being received is overdue (`receive`); `counts` unless the
  /// socket may have held the server back since the last look.
  void checkBlockProgress(ClientSocket& socket, bool counts);

  BinmsgTimeouts timeouts_;
  // Before the socket, which points to it.
  ExpectedReplies expected_;
  std::unique_ptr<ClientSocket> socket_;
  SessionRawQueue queue_;
  SequenceCursor errorCursor_;
  SequenceCursor replyCursor_;
  SequenceCursor dataCursor_;
  SequenceNumber sequence_;
  std::shared_ptr<TimeTracker> tracker_;
  Timeout pendingDataTimeout_;
  std::atomic<bool> awaitingReply_{false};
  Timeout drainTimeout_;
  session_protocol::BlockTimer blockTimer_;
  uint64_t replyBytes_ = 0;
  uint64_t openValueBytes_ = 0;
};

}  // namespace vexal
