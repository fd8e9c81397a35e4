// The timing analysis's walks from one element to another without a link
// between them: whatever the graph's shape and however often a walk is made
// again, the delays on the links and the answers are those of the walk rule
// followed link by link; a walk made again costs a few steps, however long.
#include "awg/backend/FlowGraph.h"
#include "awg/support/CompileBudget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace vexal::awg {
namespace {

/// The walk rule in its plainest form, over a list of links in the order made.
struct PlainWalks {
  struct Link {
    int32_t source, target;
    bool never;
    Delay delay;
  };
  std::vector<Link> links;
  /// The positions of the links leaving each element, in the order made.
  std::map<int32_t, std::vector<size_t>> out;

  void add(int32_t source, int32_t target, bool never) {
    out[source].push_back(links.size());
    links.push_back({source, target, never, Delay()});
  }
  std::vector<size_t> linksFrom(int32_t id, bool lastFirst) const {
    auto found = out.find(id);
    if (found == out.end()) return {};
    std::vector<size_t> from = found->second;
    if (lastFirst) std::reverse(from.begin(), from.end());
    return from;
  }
  int walk(int32_t from, int32_t to, const Delay& delay, bool lastFirst, std::vector<int32_t>& visited) {
    std::set<int32_t> seen(visited.begin(), visited.end());
    for (int32_t current = from;;) {
      Link* chosen = nullptr;
      for (const size_t k : linksFrom(current, lastFirst))
        if (!links[k].never && (links[k].target == to || !seen.count(links[k].target))) {
          chosen = &links[k];
          break;
        }
      if (!chosen) return 0;
      if (chosen->target == to) return chosen->delay.merge(delay) ? 1 : 2;
      chosen->delay = Delay(0, 0, Delay::exact, 0);
      visited.push_back(chosen->target);
      seen.insert(chosen->target);
      current = chosen->target;
    }
  }
  bool addDelay(int32_t from, int32_t to, const Delay& delay) {
    for (const size_t k : linksFrom(from, false))
      if (links[k].target == to) return links[k].delay.merge(delay);
    std::vector<int32_t> visited{from};
    const int outcome = walk(from, to, delay, false, visited);
    if (outcome != 0) return outcome == 1;
    for (size_t i = 0; i + 1 < visited.size(); ++i) addDelay(visited[i], visited[i + 1], Delay(-1, 0, Delay::exact, 0));
    std::vector<int32_t> second;
    return walk(from, to, delay, true, second) == 1;
  }
};

using LinkDelays = std::vector<std::tuple<int64_t, int64_t, int, int32_t>>;

LinkDelays delaysOf(const PlainWalks& plain) {
  LinkDelays out;
  for (const auto& l : plain.links) out.emplace_back(l.delay.min, l.delay.max, l.delay.kind, l.delay.count);
  return out;
}

/// A flow graph and the same links in their plainest form.
struct WalkTwins {
  DeviceConstants constants = getDeviceConstants(DeviceType::DORVIK);
  FlowGraph graph;
  PlainWalks plain;
  std::vector<FlowGraphNode> nodes;

  explicit WalkTwins(size_t count, CompileBudget* budget = nullptr) : graph(constants, budget) {
    for (size_t k = 0; k < count; ++k) {
      nodes.push_back(graph.makeElement(flowInst, "x", "global", 1));
      graph.addElement(nodes.back());
    }
  }
  void link(size_t from, size_t to, bool never) {
    graph.openLink(nodes[from], "", never);
    graph.closeLink(nodes[to], false);
    plain.add(nodes[from].id, nodes[to].id, never);
  }
  LinkDelays delays() const {
    LinkDelays out;
    for (const FlowGraphLink& l : graph.links())
      out.emplace_back(l.delay.min, l.delay.max, l.delay.kind, l.delay.count);
    return out;
  }
};

const Delay delaysToAdd[] = {Delay(0, 0, Delay::exact, 0), Delay(4, 0, Delay::exact, 0), Delay(3, 9, Delay::range, 0),
                             Delay(7, 0, Delay::approximate, 0), Delay(2, 0, Delay::atLeast, 0)};

// Graphs of every shape: chains, loops back, links onto themselves, "never"
// links, several links between two elements; walks between a few pairs made
// again and again, with the links read now and then.
TEST(FlowGraphWalks, WalksMadeAgainLeaveWhatTheRuleLeavesOnGraphsOfEveryShape) {
  std::mt19937 random(11);
  for (int round = 0; round < 600; ++round) {
    const size_t count = 2 + random() % 14;
    WalkTwins g(count);
    const size_t linkCount = random() % (3 * count);
    for (size_t k = 0; k < linkCount; ++k) {
      const size_t from = random() % count;
      const size_t to = random() % 3 == 0 ? random() % count : std::min(count - 1, from + 1 + random() % 2);
      g.link(from, to, random() % 5 == 0);
    }
    std::vector<std::pair<size_t, size_t>> pairs;
    for (int p = 0; p < 6; ++p) pairs.emplace_back(random() % count, random() % count);
    for (int call = 0; call < 120; ++call) {
      const auto [from, to] = pairs[random() % pairs.size()];
      const Delay& delay = delaysToAdd[random() % std::size(delaysToAdd)];
      const bool expected = g.plain.addDelay(g.nodes[from].id, g.nodes[to].id, delay);
      ASSERT_EQ(g.graph.addDelay(g.nodes[from].id, g.nodes[to].id, delay), expected)
          << "round " << round << " call " << call;
      if (random() % 40 == 0) ASSERT_EQ(g.delays(), delaysOf(g.plain)) << "round " << round << " call " << call;
    }
    ASSERT_EQ(g.delays(), delaysOf(g.plain)) << "round " << round;
  }
}

/// Links the graph of run-time loops nested `depth` deep (4 depth + 2 elements), as the compiler makes it
/// for `while (y) { if (x & 1) { wait(2); } ...`: each level a test, a
/// condition, a wait and a join; the innermost loops back to its test, each
/// other level's join enters the next level's test, whose "false" link goes
/// back to the test of the level around it.
void linkNestedLoops(WalkTwins& g, size_t depth) {
  const auto test = [](size_t level) { return 1 + 4 * level; };
  g.link(0, test(0), false);
  for (size_t level = 0; level < depth; ++level) {
    const size_t t = test(level);
    g.link(t, t + 1, false);      // true: into the body
    g.link(t + 1, t + 2, false);  // the condition's true
    g.link(t + 1, t + 3, false);  // its false
    g.link(t + 2, t + 3, false);  // the wait to the join
    g.link(t + 3, level + 1 < depth ? test(level + 1) : t, false);
  }
  for (size_t level = depth; level-- > 1;) g.link(test(level), test(level - 1), false);
  g.link(test(0), 4 * depth + 1, false);  // out of the outermost loop
}

// The walks from each loop's test to the join before it, as the report of
// nested run-time loops makes them a thousand times over: the answers and
// delays are the rule's, and once each walk has been made, making it again
// is charged a few units, not the length of the walk.
TEST(FlowGraphWalks, AWalkMadeAgainIsChargedAFewUnitsHoweverLong) {
  constexpr size_t depth = 120;
  CompileBudget budget;
  budget.start(CompileLimits{}, 0);
  WalkTwins g(4 * depth + 2, &budget);
  linkNestedLoops(g, depth);
  const auto walkFromEachTest = [&] {
    for (size_t level = 1; level < depth; ++level) {
      const int32_t from = g.nodes[1 + 4 * level].id, to = g.nodes[4 * level].id;
      const Delay delay(3, 0, Delay::exact, 0);
      ASSERT_EQ(g.graph.addDelay(from, to, delay), g.plain.addDelay(from, to, delay)) << level;
    }
  };
  walkFromEachTest();
  const uint64_t firstRound = budget.workSpent(WorkKind::timing);
  constexpr int rounds = 8;
  for (int round = 0; round < rounds; ++round) walkFromEachTest();
  const uint64_t perWalk = (budget.workSpent(WorkKind::timing) - firstRound) / (rounds * (depth - 1));
  EXPECT_LE(perWalk, 8u);
  EXPECT_GE(firstRound / (depth - 1), workRates::flowLinks.unitsFor(depth / 2));
  EXPECT_EQ(g.delays(), delaysOf(g.plain));
}

}  // namespace
}  // namespace vexal::awg
