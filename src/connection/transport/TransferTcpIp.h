// The one-transfer-at-a-time state and the watched wait shared by the receive and send buffers (private header).
#pragma once

#include <memory>
#include <string>

#include "connection/transport/EventHandleTcpIp.h"
#include "connection/transport/HandleTcpIp.h"

namespace vexal {

/// One transfer in flight at most, collected by `waitAsync` under a watchdog that logs after the
/// watchdog interval and gives up after the transfer limit.
class TransferTcpIp {
 public:
  explicit TransferTcpIp(std::shared_ptr<HandleTcpIp> handle);
  TransferTcpIp(const TransferTcpIp&) = delete;
  TransferTcpIp& operator=(const TransferTcpIp&) = delete;

  bool pending() const { return pending_; }
  bool finished() const { return event_->finished; }
  const EventHandleTcpIp& event() const { return *event_; }

 protected:
  ~TransferTcpIp() = default;
  void throwIfTransferPending() const;
  /// Resets the event for a new transfer and marks it pending.
  std::shared_ptr<EventHandleTcpIp> startTransfer();
  /// Collects the transfer; throws through `detail::handleError` when it failed.
  void waitAsync(const std::string& direction);

  std::shared_ptr<HandleTcpIp> handle_;
  std::shared_ptr<EventHandleTcpIp> event_;

 private:
  void waitWatched(const std::string& direction);

  bool pending_ = false;
  bool timeoutReported_ = false;
};

}  // namespace vexal
