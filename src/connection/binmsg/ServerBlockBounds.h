// How long a block of each message type that the data server sends can be.
#pragma once

#include <cstdint>

#include "connection/binmsg/framing/ReceivedMessage.h"

namespace vexal::binmsg {

/// The longest block of a reply made of a few fixed fields or a command status with its message text.
constexpr uint32_t longestShortReply = 0x10000;
/// The longest node list or JSON listing: the protocol bounds neither text, so this lies far beyond
/// the listing of any server's whole tree (two devices of 10,000 nodes list in about 5 MB of JSON).
constexpr uint32_t longestListing = 0x10000000;

/// The longest block of a type the data server never sends that the client skips: a reply of a kind it
/// does not know, framed as every block is, is no more than a short reply. A longer one means that the
/// bytes read as its header are no header, and the framing of the stream is lost.
constexpr uint32_t longestForeignBlock = longestShortReply;

/// The longest block of `type` the data server sends, header included; 0 for a type it never sends
/// (the requests, and types the protocol does not have). For the client's framing.
uint32_t longestServerBlock(MessageType type);

}  // namespace vexal::binmsg
