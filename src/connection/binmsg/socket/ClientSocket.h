// Byte-level session interface under the binary message connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "connection/binmsg/framing/MessageFilter.h"
#include "connection/binmsg/framing/ReceivedMessage.h"
#include "connection/binmsg/framing/RecordSink.h"

namespace vexal {

/// A framed-message transport: fill `payloadBuffer`, frame it with `transfer(type, reference)`,
/// `flush` to send; `receive` collects what arrived into the connection's queue without blocking.
class ClientSocket {
 public:
  ClientSocket() = default;
  ClientSocket(const ClientSocket&) = delete;
  ClientSocket& operator=(const ClientSocket&) = delete;
  virtual ~ClientSocket() = default;

  virtual void receive(SessionRawQueue& queue) = 0;
  /// Reads one line (without its line feed) before any `receive`; bounded in time
  /// (`ApiTimeoutException` when the peer stays silent).
  virtual std::string& readLine(std::string& line) = 0;
  /// Queues raw bytes without a block header; returns the number of queued segments.
  virtual uint64_t transfer(const char* bytes, uint32_t length) = 0;
  /// Frames the payload buffer as one message and queues it; the payload buffer is emptied.
  virtual void transfer(MessageType type, uint16_t reference) = 0;
  virtual void flush() = 0;
  virtual std::vector<unsigned char>& payloadBuffer() = 0;
  /// True while another message would have to wait for the send in flight.
  virtual bool writeWouldBlock() = 0;
  /// Waits at most `milliseconds` for bytes to arrive (it may return earlier); sockets that cannot
  /// tell simply sleep that long.
  virtual void waitForData(uint32_t milliseconds);
  /// As `waitForData`, but the bytes of several messages may gather before it returns, for a reader
  /// that takes them all at the end of a stretch of time: it wakes once for them. Bytes may wait to be
  /// received when it returns, whether or not the time ran out.
  virtual void waitToGather(uint32_t milliseconds) { waitForData(milliseconds); }
  /// Bytes that have arrived and wait to be received (0 when the socket cannot tell).
  virtual uint64_t waitingBytes() { return 0; }
  /// Whether the socket was last found empty with nothing received since (right at the end of a block,
  /// or by a wait that ran out), asked once: a caller about to receive again can wait for bytes first
  /// instead. Sockets that cannot tell say no.
  virtual bool takeDrained() { return false; }
  /// Messages with a reference that the filter refuses are dropped as they are parsed (none: all are
  /// kept). Sockets without a framing of their own ignore it.
  virtual void setMessageFilter(session_protocol::MessageFilter* /*filter*/) {}
  /// Blocks longer than `bytes` are corrupted data from now on; 0 lifts the limit. Sockets without a
  /// framing of their own ignore it.
  virtual void limitBlockLength(uint32_t /*bytes*/) {}
  /// The records of large node data are offered to `sink` as they arrive (none: they stay with
  /// their message). When the sink goes, the messages of `queue` whose records lie in its room get
  /// them into stores of their own. Sockets without a framing of their own ignore it.
  virtual void setRecordSink(session_protocol::RecordSink* /*sink*/, SessionRawQueue& /*queue*/) {}
  /// The records that arrived so far into the sink's room of node data still arriving become a
  /// message of their own in `queue`, up to a whole record; the rest of that node data comes later
  /// as a message of the remaining records. Sockets without a framing of their own ignore it.
  virtual void cutRecords(SessionRawQueue& /*queue*/) {}
  /// Bytes received and held for messages of the queue (and for a block still arriving) from which a
  /// receive stops taking more, so that the caller can drop what waits unpolled first; 0: no limit.
  /// Sockets without a framing of their own ignore it.
  virtual void limitHeldBytes(uint64_t /*bytes*/) {}
  /// Bytes received and held for messages of the queue and for a block still arriving (0 when the
  /// socket cannot tell).
  virtual uint64_t heldBytes() const { return 0; }
  /// The block being received, a number of its own from the end of its header to its last byte; 0 between
  /// blocks and while a header arrives (and for sockets without a framing of their own).
  virtual uint64_t blockInProgress() const { return 0; }
  /// The reference of the block being received (`blockInProgress`); 0 when there is none.
  virtual uint16_t referenceInProgress() const { return 0; }
  /// Bytes of the stream the framing has taken in so far (0 for sockets without a framing of their own).
  virtual uint64_t framedBytes() const { return 0; }
  /// Whether the bytes waiting to be received fill so much of the socket that its peer may have had to
  /// stop sending for want of room. Sockets that cannot tell say no.
  virtual bool full() { return false; }
  /// The block being received will not come whole (it fell behind the slowest link its peer may be on):
  /// what follows can no longer be told apart from the rest of it, so the connection is closed and
  /// `CorruptedDataException` thrown, as for a block that cannot be what its header says. Between blocks
  /// nothing happens. Sockets without a framing of their own do nothing.
  virtual void abandonBlock() {}
  /// The connection failed for good: the peer closed or reset it, the transport failed, or its stream
  /// could no longer be framed. Only a new connection goes on. Sockets that cannot tell say no.
  virtual bool lost() const { return false; }
  /// Whether the peer has closed or reset the connection, seen on the socket itself without reading or
  /// sending (an idle connection learns of it no other way). Sockets that cannot tell say no.
  virtual bool peerClosed() { return false; }
};

}  // namespace vexal
