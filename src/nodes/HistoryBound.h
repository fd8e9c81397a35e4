// The bound of a module's history: result nodes whose chunks are history entries.
#pragma once

#include <cstdint>

namespace vexal {

class qvNode;

/// Appends one chunk to a node whose chunks are a module's history entries. With a history length
/// above 1 the oldest entries go first, so that the node holds at most that many; 0 and 1 bound
/// nothing.
void growHistory(qvNode& node, uint64_t historyLength);

}  // namespace vexal
