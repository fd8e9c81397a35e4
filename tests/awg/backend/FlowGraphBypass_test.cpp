// Elements of the flow graph taken out before the timing analysis (those of a call's arguments): the
// links into each go on to where its first link out went, for graphs of any shape, in one pass that
// the budget charges and that asks the cancellation.
#include "awg/backend/FlowGraph.h"
#include "awg/support/CompileBudget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace vexal::awg {
namespace {

struct BypassedLink {
  int32_t id, source, target;
  bool operator==(const BypassedLink&) const = default;
};

/// The rule in its plainest form, element by element: while a link enters the element and one
/// leaves it, all that enter it are sent to where the first that leaves it goes, which goes.
void bypassOneByOne(std::vector<std::pair<int32_t, bool>>& elements, std::vector<BypassedLink>& links) {
  for (const auto& element : elements) {
    if (!element.second) continue;
    const int32_t id = element.first;
    for (;;) {
      const bool entered =
          std::any_of(links.begin(), links.end(), [id](const BypassedLink& k) { return k.target == id; });
      auto out = std::find_if(links.begin(), links.end(), [id](const BypassedLink& k) { return k.source == id; });
      if (!entered || out == links.end()) break;
      const int32_t next = out->target;
      for (BypassedLink& k : links)
        if (k.target == id) k.target = next;
      links.erase(out);
    }
  }
  std::erase_if(elements, [](const auto& e) { return e.second; });
}

struct BypassGraph {
  DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
  FlowGraph graph;
  std::vector<FlowGraphNode> nodes;

  explicit BypassGraph(CompileBudget* budget = nullptr) : graph(constants, budget) {}
  void element(bool matches) {
    nodes.push_back(graph.makeElement(flowInst, "x", matches ? "f-args" : "global", 1));
    graph.addElement(nodes.back());
  }
  void link(size_t from, size_t to) {
    graph.openLink(nodes[from], "", false);
    graph.closeLink(nodes[to], false);
  }
};

TEST(FlowGraphBypass, GraphsOfEveryShapeEndAsWhenTheirElementsGoOneByOne) {
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    const size_t count = 1 + random() % 12;
    BypassGraph g;
    std::vector<std::pair<int32_t, bool>> elements;
    for (size_t k = 0; k < count; ++k) {
      const bool matches = random() % 2 == 0;
      g.element(matches);
      elements.emplace_back(g.nodes.back().id, matches);
    }
    std::vector<BypassedLink> links;
    const size_t linkCount = random() % (3 * count);
    for (size_t k = 0; k < linkCount; ++k) {
      // Mostly forward, as statements follow each other; some back and some onto themselves.
      const size_t from = random() % count;
      const size_t to = random() % 4 == 0 ? random() % count : std::min(count - 1, from + 1 + random() % 2);
      g.link(from, to);
      const FlowGraphLink& made = g.graph.links().back();
      links.push_back({made.id, made.source, made.target});
    }
    bypassOneByOne(elements, links);
    g.graph.removeElementsMatching("-args");
    std::vector<std::pair<int32_t, bool>> left;
    for (const FlowGraphNode& e : g.graph.elements()) left.emplace_back(e.id, false);
    std::vector<BypassedLink> leftLinks;
    for (const FlowGraphLink& l : g.graph.links()) leftLinks.push_back({l.id, l.source, l.target});
    ASSERT_EQ(left, elements) << "round " << round;
    ASSERT_EQ(leftLinks, links) << "round " << round;
  }
}

/// Answers true from the `after`th question on, and counts the questions.
struct CancelFromQuestion : CancelCallback {
  explicit CancelFromQuestion(int after) : after(after) {}
  bool cancel() const override { return ++asked >= after; }
  int after;
  mutable int asked = 0;
};

TEST(FlowGraphBypass, TheBypassIsChargedByTheGraphsSizeAndAsksTheCancellation) {
  // Branches of arguments one after another, each entered by two links and left by two.
  constexpr size_t branches = 3000;
  for (const bool cancelled : {false, true}) {
    CompileBudget budget;
    budget.start(CompileLimits{}, 0);
    auto callback = std::make_shared<CancelFromQuestion>(cancelled ? 1 : 1 << 30);
    budget.setCancelCallback(callback);
    BypassGraph g(&budget);
    g.element(false);
    for (size_t k = 0; k < branches; ++k) {
      g.element(true);
      g.element(false);
      g.element(false);
      const size_t at = g.nodes.size() - 3;
      g.link(at - 1, at);
      g.link(at - 1, at);
      g.link(at, at + 1);
      g.link(at, at + 2);
    }
    const uint64_t size = g.graph.elements().size() + g.graph.links().size();
    const uint64_t before = budget.workSpent();
    if (cancelled) {
      EXPECT_THROW(g.graph.removeElementsMatching("-args"), CompileCancelled);
      continue;
    }
    g.graph.removeElementsMatching("-args");
    EXPECT_EQ(budget.workSpent() - before, workRates::programEntry.unitsFor(size));
    EXPECT_GT(callback->asked, 0);
    EXPECT_EQ(g.graph.elements().size(), 2 * branches + 1);
    EXPECT_EQ(g.graph.links().size(), 3 * branches);
  }
}

}  // namespace
}  // namespace vexal::awg
