// The connection's say, as each block header is parsed, in which replies it has any interest.
#pragma once

#include <cstdint>
#include <string_view>

#include "connection/binmsg/framing/ReceivedMessage.h"

namespace vexal::session_protocol {

/// Decides from a block's header (for node data the server sends on its own, from its path) whether its
/// message is kept. The bytes of a refused block are
/// skipped as they arrive, so that replies no request waits for take neither memory nor a place in
/// the queue.
class MessageFilter {
 public:
  MessageFilter() = default;
  MessageFilter(const MessageFilter&) = delete;
  MessageFilter& operator=(const MessageFilter&) = delete;
  virtual ~MessageFilter() = default;

  /// Asked once per block other than node data of reference 0 (the data the server sends on its own,
  /// not asked about here): a block of reference 0 of another type answers no request.
  virtual bool keep(MessageType type, uint16_t reference) = 0;
  /// Asked once per block of node data that the server sends on its own (reference 0), with the path
  /// its head names, as soon as that head has arrived: false skips the rest of the block, so that
  /// data nobody asked for takes neither memory nor a place in the queue.
  virtual bool keepData(std::string_view /*path*/) { return true; }
};

}  // namespace vexal::session_protocol
