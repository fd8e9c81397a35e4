// One receive buffer of the TCP transport (Boost.Asio; private header).
#pragma once

#include <cstdint>
#include <memory>

#include "connection/transport/ReadBuffer.h"
#include "connection/transport/TransferTcpIp.h"

namespace vexal {

/// A receive buffer: one partial receive at a time into its byte store, collected by `waitAsync`.
class ReadBufferTcpIp : public ReadBuffer, public TransferTcpIp {
 public:
  ReadBufferTcpIp(std::shared_ptr<HandleTcpIp> handle, uint64_t readSize);
  ~ReadBufferTcpIp() override;

  /// Starts one receive of up to the read size; throws "Transfer is still pending!" when one is
  /// outstanding. Always returns false.
  bool readAsync();
  /// Collects the receive: the received bytes become the valid data, cursor at the start.
  void waitAsync();

 private:
  uint64_t readSize_;
};

}  // namespace vexal
