// One receive buffer of the TCP transport (Boost.Asio; private header).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "connection/transport/ReadBuffer.h"
#include "connection/transport/TransferTcpIp.h"

namespace vexal {

/// A receive buffer: one receive at a time into its byte store, collected by `waitAsync`. A started
/// receive takes bytes only once the socket has them (`readAvailable`); the byte store is allocated
/// then, so buffers waiting for data hold no memory.
class ReadBufferTcpIp : public ReadBuffer, public TransferTcpIp {
 public:
  ReadBufferTcpIp(std::shared_ptr<HandleTcpIp> handle, uint64_t readSize);

  /// Starts one receive of up to the read size; throws "Transfer is still pending!" when one is
  /// outstanding. Always returns false.
  bool readAsync();
  /// Completes the started receive with what the socket holds now, without blocking: true when it
  /// finished (bytes or a failure), false while the socket has nothing to read. It takes at most
  /// `limit` bytes (0: the read size).
  bool readAvailable(uint64_t limit = 0);
  /// The room of the started receive, for bytes that a receive together with another one brings: at
  /// most `limit` bytes (0: the read size) of its byte store, which must be there. `completeWith`
  /// finishes the receive once bytes came.
  std::pair<unsigned char*, uint64_t> receiveRoom(uint64_t limit);
  /// Finishes the started receive with `bytes` put into its room.
  void completeWith(uint64_t bytes);
  /// Collects the receive: the received bytes become the valid data, cursor at the start.
  void waitAsync();
  uint64_t readSize() const { return readSize_; }

 private:
  uint64_t readSize_;
};

}  // namespace vexal
