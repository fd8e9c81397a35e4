// The byte-level session over one TCP connection to the data server (Boost.Asio; private header).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>
#include <vector>

#include "connection/binmsg/framing/StateEngine.h"
#include "connection/binmsg/socket/ClientSocket.h"
#include "connection/binmsg/socket/ScatterBufferReleasing.h"
#include "connection/binmsg/socket/SendBuffer.h"
#include "connection/transport/HandleTcpIp.h"
#include "connection/transport/TransportLimits.h"

namespace vexal {

/// The only `ClientSocket`: two alternating gather buffers for sending, a receive pool with
/// several receives outstanding, and the framing state engine.
class IoSessionRaw : public ClientSocket {
 public:
  /// Connects; every failure is logged and thrown as `QVSocketException`.
  explicit IoSessionRaw(const boost::asio::ip::tcp::endpoint& endpoint, const TransportLimits& limits = {});
  ~IoSessionRaw() override;

  void receive(SessionRawQueue& queue) override;
  std::string& readLine(std::string& line) override;
  uint64_t transfer(const char* bytes, uint32_t length) override;
  void transfer(MessageType type, uint16_t reference) override;
  void flush() override;
  std::vector<unsigned char>& payloadBuffer() override { return payload_; }
  bool writeWouldBlock() override;
  void waitForData(uint32_t milliseconds) override;
  void waitToGather(uint32_t milliseconds) override;
  uint64_t waitingBytes() override;
  bool takeDrained() override { return pool_->takeDrained(); }
  void setMessageFilter(session_protocol::MessageFilter* filter) override { engine_->setFilter(filter); }
  void limitBlockLength(uint32_t bytes) override { engine_->limitBlockLength(bytes); }
  void setRecordSink(session_protocol::RecordSink* sink, SessionRawQueue& queue) override;
  void cutRecords(SessionRawQueue& queue) override { engine_->cutRecords(queue); }
  void limitHeldBytes(uint64_t bytes) override { heldLimit_ = bytes; }
  uint64_t heldBytes() const override { return pool_->heldBytes() + engine_->heldBytes(); }
  uint64_t blockInProgress() const override { return engine_->blockInProgress(); }
  uint16_t referenceInProgress() const override { return engine_->referenceInProgress(); }
  uint64_t framedBytes() const override { return engine_->framedBytes(); }
  bool full() override { return waitingBytes() >= fullBytes_; }
  void abandonBlock() override;
  bool lost() const override;
  bool peerClosed() override;

  const ScatterBufferReleasing& receivePool() const { return *pool_; }
  const GatherBufferSessionRaw& fillBuffer() const { return *fill_; }

 private:
  void openSession(const boost::asio::ip::tcp::endpoint& endpoint);
  /// Once the framing met a block that cannot be what it claims, the connection is closed and every
  /// receive and send reports corrupted data.
  void throwIfCorrupted();
  /// Rethrows the transport's failure being handled as `rethrowConnectionFailure` does, noting a failure
  /// of the transport (a `QVIOException`) as the loss of the connection.
  [[noreturn]] void failConnection(bool peerGone);

  std::shared_ptr<HandleTcpIp> handle_;
  std::unique_ptr<GatherBufferSessionRaw> fill_;
  std::unique_ptr<GatherBufferSessionRaw> send_;
  std::unique_ptr<ScatterBufferReleasing> pool_;
  std::unique_ptr<session_protocol::StateEngine> engine_;
  std::vector<unsigned char> payload_;
  uint64_t droppedReported_ = 0;
  uint64_t refusedReported_ = 0;
  uint64_t heldLimit_ = 0;
  bool lost_ = false;
  // Bytes a wait that gathers lets come before it wakes (1: every byte wakes it).
  int gatherBytes_ = 1;
  // Bytes waiting in the socket from which its peer may have been held back.
  uint64_t fullBytes_ = 1;
};

}  // namespace vexal
