/*
 * Gives the framing its upper limit for each message type, so that an announced length can be
 * judged from the header alone, before any payload arrives.
 */
#include "connection/binmsg/ServerBlockBounds.h"

#include "connection/binmsg/BinmsgMessageTypes.h"
#include "connection/binmsg/framing/StateEngine.h"

namespace vexal::binmsg {

uint32_t longestServerBlock(MessageType type) {
  switch (type) {
  // A value of at most an event's data area.
  case nodeData: return static_cast<uint32_t>(session_protocol::StateEngine::maxNodeDataBlock);
  case nodeListReply:
  case jsonTextReply: return longestListing;
  case hello:
  case getAcceptedReply:
  case setAcceptedReply:
  case subscribedReply:
  case unsubscribedReply:
  case commandStatus:
  case devicesUpdatedReply:
  case deviceConnectedReply:
  case deviceDisconnectedReply:
  case syncedReply:
  case vectorChunkAcceptedReply:
  case nodeCountReply:
  case getNodesFinishedReply:
  case transactionAppliedReply: return longestShortReply;
  // A reply type added to the protocol needs a case above, or it counts as never sent.
  default: return 0;
  }
}

}  // namespace vexal::binmsg
