#include "connection/transport/ReadBufferTcpIp.h"

#include <boost/asio/buffer.hpp>
#include <thread>

namespace vexal {

ReadBufferTcpIp::ReadBufferTcpIp(std::shared_ptr<HandleTcpIp> handle, uint64_t readSize)
    : TransferTcpIp(std::move(handle)), readSize_(readSize) {
  storage().reserve(readSize_);
}

ReadBufferTcpIp::~ReadBufferTcpIp() {
  // The completion handler refers to the event only, but the receive writes into our bytes.
  if (pending() && !finished()) {
    while (!finished()) {
      handle_->poll();
      if (!finished())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

bool ReadBufferTcpIp::readAsync() {
  throwIfTransferPending();
  if (storage().size() < readSize_)
    storage().resize(readSize_);
  setReceived(readSize_);
  auto event = startTransfer();
  handle_->socket().async_read_some(
      boost::asio::buffer(storage().data(), std::min<uint64_t>(storage().size(), readSize_)),
      [event](const boost::system::error_code& error, std::size_t bytes) {
        event->finished = true;
        event->error = error.value();
        event->bytesTransferred = bytes;
      });
  return false;
}

void ReadBufferTcpIp::waitAsync() {
  TransferTcpIp::waitAsync("Read");
  setReceived(event().bytesTransferred);
}

}  // namespace vexal
