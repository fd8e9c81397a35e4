// The sender of one gather buffer of the TCP transport (Boost.Asio; private header).
#pragma once

#include <boost/asio/buffer.hpp>
#include <memory>
#include <vector>

#include "connection/transport/TransferTcpIp.h"

namespace vexal {

/// Sends a list of byte ranges that its owner keeps unchanged until `waitAsync` collected the send.
class WriteBufferTcpIp : public TransferTcpIp {
 public:
  explicit WriteBufferTcpIp(std::shared_ptr<HandleTcpIp> handle) : TransferTcpIp(std::move(handle)) {}

  void writeAsync(const std::vector<boost::asio::const_buffer>& ranges);
  void waitAsync() { TransferTcpIp::waitAsync("Write"); }

 private:
  std::vector<boost::asio::const_buffer> ranges_;
};

}  // namespace vexal
