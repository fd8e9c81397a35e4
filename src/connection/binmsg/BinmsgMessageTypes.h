// Message types of the binary protocol that the connection's operations send and expect.
#pragma once

#include "connection/binmsg/framing/ReceivedMessage.h"

namespace vexal::binmsg {

// Numbers that name the kind of a message on the wire: the request engine hands one to the socket
// with a reference, and tests the type of what comes back against them. Both ends must agree on
// each value, so renumbering one still compiles but breaks the exchange.
constexpr MessageType hello = 1;
constexpr MessageType listNodesRequest = 2;
constexpr MessageType nodeListReply = 3;
constexpr MessageType getRequest = 4;
constexpr MessageType getAsPollDataRequest = 5;
// Its payload starts with a 32-bit count; handleCommandStatus turns 0 into ApiNotFoundException.
constexpr MessageType getAcceptedReply = 6;
constexpr MessageType setIntegerRequest = 7;
constexpr MessageType setDoubleRequest = 8;
constexpr MessageType setBytesRequest = 9;
constexpr MessageType setAcceptedReply = 10;
constexpr MessageType subscribeRequest = 11;
constexpr MessageType subscribedReply = 12;
constexpr MessageType unsubscribeRequest = 13;
constexpr MessageType unsubscribedReply = 14;
// Comes under reference 0, so no reply wait takes it. The path length sits at byte 6: a
// 10-character path needs 6 + 2 + 10 = 18 bytes.
constexpr MessageType nodeData = 15;
// Can stand in for a reply under the request's own reference; code 0 counts as neither refusal nor
// success.
constexpr MessageType commandStatus = 16;
constexpr MessageType updateDevicesRequest = 17;
constexpr MessageType devicesUpdatedReply = 18;
constexpr MessageType syncSetIntegerRequest = 19;
constexpr MessageType syncSetDoubleRequest = 20;
constexpr MessageType syncSetBytesRequest = 21;
constexpr MessageType connectDeviceRequest = 22;
constexpr MessageType deviceConnectedReply = 23;
constexpr MessageType disconnectDeviceRequest = 24;
constexpr MessageType deviceDisconnectedReply = 25;
constexpr MessageType syncRequest = 26;
constexpr MessageType syncedReply = 27;
constexpr MessageType asyncSubscribeRequest = 28;
constexpr MessageType asyncUnsubscribeRequest = 29;
constexpr MessageType asyncGetAsPollDataRequest = 30;
constexpr MessageType vectorChunkRequest = 31;
constexpr MessageType vectorChunkAcceptedReply = 32;
// The values skip 33 and 34 here, so don't close the gap.
constexpr MessageType listNodesJsonRequest = 35;
constexpr MessageType jsonTextReply = 36;
constexpr MessageType getNodesRequest = 37;
constexpr MessageType nodeCountReply = 38;
constexpr MessageType getNodesFinishedReply = 39;
constexpr MessageType cancelRequest = 40;
constexpr MessageType setComplexRequest = 48;
constexpr MessageType syncSetComplexRequest = 49;
constexpr MessageType transactionMark = 50;
constexpr MessageType transactionAppliedReply = 51;

}  // namespace vexal::binmsg
