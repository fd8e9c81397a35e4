// What the session needs to know of a node's data type while polling, asked through the visitor.
#pragma once

#include <cstdint>

namespace vexal {

class qvNode;

/// The node holds demodulator samples, whose time stamps set their device's clock.
bool isDemodSampleNode(const qvNode& node);

/// The node holds vector data, which is assembled across events and so keeps its node between polls.
bool isVectorDataNode(const qvNode& node);

/// The event value type is one that the node factory makes this node's kind of container for, so
/// that the node can decode the event. Events of another type that share the node's path (an
/// asynchronous reply, a stream that changed its type) must not be appended to it.
bool nodeTakesValueType(const qvNode& node, uint32_t valueType);

}  // namespace vexal
