/*
 * Sends a list of byte ranges as one asynchronous write, whose handler records the result in the
 * shared event.
 */
#include "connection/transport/WriteBufferTcpIp.h"

#include <boost/asio/write.hpp>

namespace vexal {

void WriteBufferTcpIp::writeAsync(const std::vector<boost::asio::const_buffer>& ranges) {
  throwIfTransferPending();
  auto event = startTransfer();
  // The ranges only point at the bytes; copying the list does not keep the bytes themselves alive.
  ranges_ = ranges;
  boost::asio::async_write(handle_->socket(), ranges_,
                           [event](const boost::system::error_code& error, std::size_t bytes) {
                             event->finished = true;
                             event->error = error.value();
                             event->bytesTransferred = bytes;
                           });
}

}  // namespace vexal
