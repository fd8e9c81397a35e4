// One NodeProps shared by several threads, as the session and module threads share the documents.
#include "NodePropsFixture.h"

#include <boost/property_tree/ptree.hpp>

#include <atomic>
#include <thread>

namespace vexal::testing {
namespace {

using NodePropsThreadsTest = NodePropsFixture;

// Lets eight threads query one shared document at once and counts wrong answers. Each thread
// covers the same 200 paths, starting at a shifted index, and mixes property lookups, probes for
// missing nodes, keyword values and option trees. Failures go into an atomic counter that is
// checked after the join.
TEST_F(NodePropsThreadsTest, ConcurrentLookupsOfNewPathsAgree) {
  auto props = load(document(R"X(
<branchRule match="/dev([0-9]+)"><branchRule match="/dev[0-9]+/demods"><branchRule match="/dev[0-9]+/demods/([0-9]+)">
 <leafRule match="/dev[0-9]+/demods/([0-9]+)/order"><desc>Order</desc><label>${p1}</label>
  <option value="1"><desc keyword="first">First</desc></option><option value="2"><desc keyword="second">Second</desc></option>
 </leafRule></branchRule></branchRule></branchRule>)X"),
                    [](const std::string& key) { return key == "label"; });
  constexpr int threads = 8;
  constexpr int pathsPerThread = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // t is copied because the loop goes on changing it; the rest is shared by reference and
    // outlives the joined threads.
    workers.emplace_back([&, t] {
      for (int i = 0; i < pathsPerThread; ++i) {
        // Every thread walks the same paths, so that inserts into the cache collide.
        const int index = (i + t) % pathsPerThread;
        const std::string path = "/dev1/demods/" + std::to_string(index) + "/order";
        // The label is the first group of the leaf pattern, so /dev1/demods/17/order must give 17;
        // an item mixed up between threads would show another number.
        wrong += props->getProperty(path, "label") == std::to_string(index) ? 0 : 1;
        wrong += props->existingNode("/dev1/missing/" + std::to_string(index)) ? 1 : 0;
        wrong += props->resolveKeywordValue(path, "", "second", "") == 2 ? 0 : 1;
        wrong += props->getOptionsPTree(path, "").size() == 2 ? 0 : 1;
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vexal::testing
