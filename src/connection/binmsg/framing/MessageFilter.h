// The connection's say, as each block header is parsed, in which replies it has any interest.
#pragma once

#include <cstdint>

#include "connection/binmsg/framing/ReceivedMessage.h"

namespace vexal::session_protocol {

/// Decides from a block's header whether its message is kept. The bytes of a refused block are
/// skipped as they arrive, so that replies no request waits for take neither memory nor a place in
/// the queue.
class MessageFilter {
 public:
  MessageFilter() = default;
  MessageFilter(const MessageFilter&) = delete;
  MessageFilter& operator=(const MessageFilter&) = delete;
  virtual ~MessageFilter() = default;

  /// Asked once per block that carries a reference (data the server sends on its own carries 0 and
  /// is always kept).
  virtual bool keep(MessageType type, uint16_t reference) = 0;
};

}  // namespace vexal::session_protocol
