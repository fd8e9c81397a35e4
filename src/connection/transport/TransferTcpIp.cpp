/*
 * Tracks one transfer at a time through a pending flag and an event that completion handlers fill
 * in. A transfer is started by resetting the event and collected by a wait that runs the handle's
 * handlers until the event is finished. A watchdog timer marks a slow transfer as timed out, after
 * which the wait polls until the transfer limit and then throws.
 */
#include "connection/transport/TransferTcpIp.h"

#include <thread>

#include "connection/transport/TransportErrors.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"

namespace vexal {

namespace {
constexpr auto recoveryPollInterval = std::chrono::milliseconds(5);
}

TransferTcpIp::TransferTcpIp(std::shared_ptr<HandleTcpIp> handle)
    : handle_(std::move(handle)),
      event_(std::make_shared<EventHandleTcpIp>()) {}

void TransferTcpIp::throwIfTransferPending() const {
  if (pending_) VEXAL_THROW(QVIOException("Transfer is still pending!"));
}

std::shared_ptr<EventHandleTcpIp> TransferTcpIp::startTransfer() {
  event_->reset();
  pending_ = true;
  return event_;
}

void TransferTcpIp::waitAsync(const std::string& direction) {
  if (pending_) {
    // Cleared before the wait, so a transfer that failed does not block the next start; only
    // giving up at the limit sets it again.
    pending_ = false;
    handle_->poll();
    if (!event_->finished) {
      waitWatched(direction);
    } else if (!event_->timedOut && timeoutReported_) {
      VEXAL_LOG(error) << "Recovered from timeout during TCP " << direction << ".";
      timeoutReported_ = false;
    }
  }
  if (event_->error != 0) detail::handleError(event_->error, direction);
}

void TransferTcpIp::waitWatched(const std::string& direction) {
  const auto started = std::chrono::steady_clock::now();
  auto& timer = handle_->timer();
  timer.cancel();
  timer.expires_after(handle_->limits().watchdog);
  // The handler shares ownership of the event, so it can still run after this buffer is gone.
  auto event = event_;
  // A cancelled wait's handler may run after the event was reset for the next transfer; it must
  // not mark that transfer as timed out.
  timer.async_wait([event](const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted) return;
    event->timedOut = true;
    if (!event->finished) {
      VEXAL_LOG(warning) << "Timeout is over but transfer is not marked as finished!";
    }
  });
  for (;;) {
    handle_->runOne();
    if (event_->timedOut) {
      // One report covers a run of timeouts: the flag stays set until waitAsync finds a transfer
      // already finished without one.
      if (!timeoutReported_) {
        VEXAL_LOG(error) << "Timeout during TCP " << direction << ".";
        timeoutReported_ = true;
      }
      // Counted from the start of the wait, not from the timeout: the default limits of 10 s and
      // 60 s leave about 50 s of polling.
      const auto giveUp = started + handle_->limits().transferLimit;
      while (!event_->finished) {
        if (std::chrono::steady_clock::now() >= giveUp) {
          // The transfer is still outstanding; a later wait on this buffer collects it.
          pending_ = true;
          VEXAL_THROW(ApiTimeoutException());
        }
        handle_->poll();
        if (!event_->finished) std::this_thread::sleep_for(recoveryPollInterval);
      }
      break;
    }
    if (event_->finished) break;
  }
  if (!event_->timedOut) timer.cancel();
}

}  // namespace vexal
