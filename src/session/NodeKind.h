// What the session needs to know of a node's data type while polling, asked through the visitor.
#pragma once

namespace vexal {

class qvNode;

/// The node holds demodulator samples, whose time stamps set their device's clock.
bool isDemodSampleNode(const qvNode& node);

/// The node holds vector data, which is assembled across events and so keeps its node between polls.
bool isVectorDataNode(const qvNode& node);

}  // namespace vexal
