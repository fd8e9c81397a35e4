// Planning the passes of an HDF5 save: which chunk of which node is written in which pass.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vexal {

/// The passes of one save: per node path the sequence number of each chunk, and how many passes run.
struct PassPlan {
  std::map<std::string, std::vector<uint64_t>> chunkSequence;
  uint64_t passCount = 0;
};

/// Numbers the chunks of all nodes from the collect visits. Chunks created at the same time in several
/// nodes share a pass; the passes follow the creation times upwards, and the chunks without a creation
/// time (0), like the unmarked nodes' entry {0}, come after them. Every chunk gets a pass of its own
/// within its node: a node's second chunk of one creation time goes to the pass after its first, and
/// there are passes enough for the highest number and for the `positionalChunkCounts` of nodes whose
/// chunk i is written in pass i. No pass runs when no node has a chunk to number.
PassPlan planPasses(const std::map<std::string, std::vector<uint64_t>>& creationTimes,
                    const std::map<std::string, uint64_t>& positionalChunkCounts);

}  // namespace vexal
