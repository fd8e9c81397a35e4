/*
 * Receives bytes into a byte store in two steps. Starting a receive touches no socket: it only
 * marks the transfer pending, and a later call fills the store from the socket or from bytes a
 * caller has put into the room it was lent. Both ways record the outcome in the event, from which
 * the final wait takes the count of valid bytes.
 */
#include "connection/transport/ReadBufferTcpIp.h"

#include <sys/socket.h>

#include <cerrno>

namespace vexal {

ReadBufferTcpIp::ReadBufferTcpIp(std::shared_ptr<HandleTcpIp> handle, uint64_t readSize)
    : TransferTcpIp(std::move(handle)),
      readSize_(readSize) {}

bool ReadBufferTcpIp::readAsync() {
  throwIfTransferPending();
  reset();
  startTransfer();
  return false;
}

bool ReadBufferTcpIp::readAvailable(uint64_t limit) {
  if (!pending() || finished()) return finished();
  if (storage().size() < readSize_) {
    // Memory is taken only for bytes (or a failure) that are there: a look without reading first.
    char probe = 0;
    // A peek of 0 bytes (end of stream) or another errno passes this test, so the real read below
    // gets to report it.
    if (!hasStorage() && ::recv(handle_->socket().native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT) < 0 &&
        (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
      return false;
    storage().resize(readSize_);
  }
  std::size_t bytes = 0;
  int64_t error = 0;
  // With a read size of 4096, a limit of 100 gives 100, while 0 or 9000 gives 4096.
  const uint64_t size = limit > 0 && limit < readSize_ ? limit : readSize_;
  if (!handle_->readSome(storage().data(), size, bytes, error)) return false;
  event_->finished = true;
  event_->error = error;
  event_->bytesTransferred = bytes;
  return true;
}

std::pair<unsigned char*, uint64_t> ReadBufferTcpIp::receiveRoom(uint64_t limit) {
  if (!pending() || finished() || !hasStorage()) return {nullptr, 0};
  if (storage().size() < readSize_) storage().resize(readSize_);
  return {storage().data(), limit > 0 && limit < readSize_ ? limit : readSize_};
}

void ReadBufferTcpIp::completeWith(uint64_t bytes) {
  event_->finished = true;
  event_->error = 0;
  event_->bytesTransferred = bytes;
}

void ReadBufferTcpIp::waitAsync() {
  TransferTcpIp::waitAsync("Read");
  setReceived(event().bytesTransferred);
}

}  // namespace vexal
