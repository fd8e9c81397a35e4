#include "fileformats/hdf5/PassPlan.h"

#include <gtest/gtest.h>

namespace vexal {
namespace {

using Sequences = std::map<std::string, std::vector<uint64_t>>;

struct PlanCase {
  const char* what;
  Sequences creationTimes;
  std::map<std::string, uint64_t> positionalChunkCounts;
  Sequences expectedSequences;
  uint64_t expectedPasses;
};

TEST(PassPlan, NumbersEveryChunkOfEveryNode) {
  const PlanCase cases[] = {
      {"times rank upwards, whatever the chunk order", {{"/a", {30, 10, 20}}}, {}, {{"/a", {2, 0, 1}}}, 3},
      {"equal times of several nodes share a pass",
       {{"/a", {10, 20}}, {"/b", {20, 30}}},
       {},
       {{"/a", {0, 1}}, {"/b", {1, 2}}},
       3},
      {"unmarked nodes only: one pass",
       {{"/a", {0}}, {"/b", {0}}},
       {{"/a", 1}, {"/b", 1}},
       {{"/a", {0}}, {"/b", {0}}},
       1},
      {"N times and an unmarked node: N + 1 passes",
       {{"/a", {5, 9}}, {"/u", {0}}},
       {{"/u", 1}},
       {{"/a", {0, 1}}, {"/u", {2}}},
       3},
      {"empty tree", {}, {}, {}, 0},
      {"marked nodes without chunks", {{"/a", {}}, {"/b", {}}}, {}, {{"/a", {}}, {"/b", {}}}, 0},
      // A first node without chunks must not end the save: the other nodes' chunks would be lost.
      {"first node marked without chunks, the next one with",
       {{"/a", {}}, {"/b", {7}}},
       {},
       {{"/a", {}}, {"/b", {0}}},
       1},
      // A node's chunks of one creation time each get a pass of their own, so none is skipped.
      {"shared times within one node", {{"/a", {5, 9, 5}}}, {}, {{"/a", {0, 2, 1}}}, 3},
      {"shared times in two nodes stay together", {{"/a", {5, 5}}, {"/b", {5}}}, {}, {{"/a", {0, 1}}, {"/b", {0}}}, 2},
      {"zero times come last, one pass each", {{"/a", {0, 0}}, {"/b", {4}}}, {}, {{"/a", {1, 2}}, {"/b", {0}}}, 3},
      // An unmarked node's chunk i is written in pass i, so there is a pass for each of its chunks.
      {"unmarked node with three chunks", {{"/u", {0}}}, {{"/u", 3}}, {{"/u", {0}}}, 3},
      {"unmarked chunks beyond the marked passes",
       {{"/a", {1}}, {"/u", {0}}},
       {{"/u", 4}},
       {{"/a", {0}}, {"/u", {1}}},
       4},
  };
  for (const PlanCase& c : cases) {
    const PassPlan plan = planPasses(c.creationTimes, c.positionalChunkCounts);
    EXPECT_EQ(plan.chunkSequence, c.expectedSequences) << c.what;
    EXPECT_EQ(plan.passCount, c.expectedPasses) << c.what;
  }
}

}  // namespace
}  // namespace vexal
