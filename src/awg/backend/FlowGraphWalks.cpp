// The timing analysis's walks of the flow graph (FlowGraph::addDelay).
//
// The analysis adds the time between two elements to the link between them;
// where there is none, it walks the graph from the first element, taking at
// each element the first link that is not "never" and enters an element it
// has not passed (or the second element), and resets the delay of each link
// it passes. When the walk reaches the element, the time goes on the link
// that enters it; when it ends before, the links it passed are marked as
// walked without a time, and a second walk takes the links last-first.
//
// A walk depends on the graph's links only, not on their delays: what it
// leaves on the links is the same every time it is made between the same two
// elements. The routes remember, for each pair walked, whether its walks
// ended on a closing path of a WalkForest; such a walk is made again as one
// mark in the forest, and the delay it left on a link is written when the
// link is next read (the delay of the latest among its own write and the
// marks of the paths through it). Run-time loops nested hundreds deep make a
// walk of hundreds of links from every loop test a thousand times over; the
// marks keep each of those to a step per level of the forest's layout.
#include "awg/backend/FlowGraph.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <new>
#include <unordered_map>
#include <utility>

namespace vexal::awg {

namespace {
/// What a walk that ended before its element leaves on the links of its
/// first path (reset, then marked as walked without a time) and of its second
/// (reset).
const Delay walkedWithoutTime(-1, 0, Delay::range, 1);
const Delay reset(0, 0, Delay::exact, 0);
}  // namespace

struct FlowGraph::Routes {
  /// A pair of elements walked: whether its first walk, and its second,
  /// ended on the closing path of `from` in the forward forest (the backward
  /// one), so that a mark makes it again; `node` is the node of `from`.
  struct Route {
    uint32_t node = WalkForest::none;
    bool forward = false;
    bool backward = false;
  };
  using Known = std::unordered_map<uint64_t, Route, std::hash<uint64_t>, std::equal_to<uint64_t>,
                                   BlockAllocator<std::pair<const uint64_t, Route>>>;

  Routes(BlockMemory& memory, WalkForest forwardForest, WalkForest backwardForest,
         std::vector<uint32_t, BlockAllocator<uint32_t>> sources)
      : forward(std::move(forwardForest)),
        backward(std::move(backwardForest)),
        nodeOf(std::move(sources)),
        written(nodeOf.size(), 0, BlockAllocator<uint64_t>(memory)),
        known(0, std::hash<uint64_t>(), std::equal_to<uint64_t>(),
              BlockAllocator<std::pair<const uint64_t, Route>>(memory)) {}

  WalkForest forward;
  WalkForest backward;
  /// By link position: the node the link leaves.
  std::vector<uint32_t, BlockAllocator<uint32_t>> nodeOf;
  /// By link position: the stamp as of which the link's own delay holds.
  std::vector<uint64_t, BlockAllocator<uint64_t>> written;
  /// Stamps count writes and marks alike; `lastMark` is the latest mark's.
  uint64_t clock = 0;
  uint64_t lastMark = 0;
  Known known;

  /// Writes into the link the delay of the latest mark through it, when that
  /// is later than the link's own.
  void settle(FlowGraphLink& link, uint32_t k) {
    if (written[k] >= lastMark) return;
    const uint32_t node = nodeOf[k];
    const uint64_t first = forward.link(node) == k ? forward.latest(node) : 0;
    const uint64_t second = backward.link(node) == k ? backward.latest(node) : 0;
    if (first > written[k] && first > second)
      link.delay = walkedWithoutTime;
    else if (second > written[k])
      link.delay = reset;
    written[k] = lastMark;
  }
};

void FlowGraph::DropRoutes::operator()(Routes* routes) const { delete routes; }

void FlowGraph::settleDelays() const {
  if (!routes_) return;
  for (uint32_t k = 0; k < links_.size(); ++k) routes_->settle(links_[k], k);
  routes_.reset();
}

Delay& FlowGraph::delayOf(uint32_t k) {
  if (!routes_) return links_[k].delay;
  routes_->settle(links_[k], k);
  routes_->written[k] = ++routes_->clock;
  return links_[k].delay;
}

FlowGraph::Routes& FlowGraph::routes() {
  if (routes_) return *routes_;
  if (!sourceIndexValid_) indexLinksBySource();
  // Each node's link of each direction, and the node it enters. The elements
  // that links leave are the nodes, in the order of the source index.
  const auto nodes = static_cast<uint32_t>(sourceStarts_.size());
  const size_t count = links_.size();
  if (budget_) budget_->spend(workRates::flowLinks, 2 * count);
  BlockAllocator<uint32_t> words(memory_);
  std::vector<uint32_t, BlockAllocator<uint32_t>> sources(count, WalkForest::none, words);
  std::vector<uint32_t, BlockAllocator<uint32_t>> first(nodes, WalkForest::none, words);
  std::vector<uint32_t, BlockAllocator<uint32_t>> last(nodes, WalkForest::none, words);
  for (uint32_t x = 0; x < nodes; ++x) {
    if (budget_) budget_->stopIfCancelledAt(x, 16);
    const uint32_t from = sourceStarts_[x].second;
    const uint32_t to = x + 1 < nodes ? sourceStarts_[x + 1].second : static_cast<uint32_t>(count);
    for (uint32_t p = from; p < to; ++p) {
      const uint32_t k = bySource_[p];
      sources[k] = x;
      if (links_[k].never) continue;
      if (first[x] == WalkForest::none) first[x] = k;
      last[x] = k;
    }
  }
  const auto nodeOfElement = [&](int32_t id) {
    auto found = std::lower_bound(sourceStarts_.begin(), sourceStarts_.end(), id,
                                  [](const std::pair<int32_t, uint32_t>& s, int32_t e) { return s.first < e; });
    return found != sourceStarts_.end() && found->first == id ? static_cast<uint32_t>(found - sourceStarts_.begin())
                                                              : WalkForest::none;
  };
  const auto nextOf = [&](const std::vector<uint32_t, BlockAllocator<uint32_t>>& links) {
    std::vector<uint32_t, BlockAllocator<uint32_t>> next(nodes, WalkForest::none, words);
    for (uint32_t x = 0; x < nodes; ++x)
      if (links[x] != WalkForest::none) next[x] = nodeOfElement(links_[links[x]].target);
    return next;
  };
  auto forwardNext = nextOf(first);
  auto backwardNext = nextOf(last);
  routes_.reset(new Routes(memory_, WalkForest(memory_, std::move(first), std::move(forwardNext)),
                           WalkForest(memory_, std::move(last), std::move(backwardNext)), std::move(sources)));
  return *routes_;
}

bool FlowGraph::walked(int32_t id) {
  const WalkState* state = walkStateOf(id, false);
  return state && state->walk == walkCount_;
}

bool FlowGraph::closes(const WalkForest& forest, int32_t from, const std::vector<uint32_t>& taken, bool fromSeen) {
  // Every link taken is the one its element's node takes in the forest...
  for (const uint32_t k : taken)
    if (forest.link(routes_->nodeOf[k]) != k) return false;
  // ...and no element was passed twice (the second walk starts without
  // `from` among the elements passed, and may come back to it). The walk
  // ended where no link of the last element could be taken: the forest's
  // link of it, if it has one, enters an element passed, where the forest's
  // path closes too.
  return hasState(from) && (fromSeen || !walked(from));
}

void FlowGraph::mark(WalkForest& forest, uint32_t node) {
  if (node == WalkForest::none) return;
  Routes& known = *routes_;
  known.lastMark = ++known.clock;
  const uint32_t levels = forest.mark(node, known.lastMark);
  if (budget_) budget_->spend(workRates::flowLinks, levels);
}

FlowGraph::WalkState* FlowGraph::walkStateOf(int32_t id, bool make) {
  if (!hasState(id)) return nullptr;
  const size_t page = static_cast<size_t>(id) / statesPerPage;
  if (page >= walkStates_.size()) {
    if (!make) return nullptr;
    walkStates_.resize(states_.size());
  }
  if (!walkStates_[page]) {
    if (!make) return nullptr;
    walkStates_[page] = new (memory_.allocate(sizeof(WalkPage), alignof(WalkPage))) WalkPage();
  }
  return &(*walkStates_[page])[static_cast<size_t>(id) % statesPerPage];
}

void FlowGraph::indexLinksBySource() {
  settleDelays();
  const size_t count = links_.size();
  bySource_.resize(count);
  sourceStarts_.clear();
  int32_t low = std::numeric_limits<int32_t>::max(), high = std::numeric_limits<int32_t>::min();
  for (const FlowGraphLink& l : links_) {
    low = std::min(low, l.source);
    high = std::max(high, l.source);
  }
  const uint64_t range = count == 0 ? 0 : static_cast<uint64_t>(int64_t{high} - low) + 1;
  if (range <= 4 * uint64_t{count} + 1024) {
    // The sources are element ids, about as many as the links: placed by
    // counting, which keeps the links of one source in their order as a
    // stable sort does and reads the links twice in order, where a sort
    // would compare links scattered over a long program's memory.
    std::vector<uint32_t> start(range + 1, 0);
    for (const FlowGraphLink& l : links_) ++start[static_cast<size_t>(int64_t{l.source} - low) + 1];
    for (size_t g = 1; g <= range; ++g) start[g] += start[g - 1];
    for (size_t g = 0; g < range; ++g)
      if (start[g + 1] != start[g])
        sourceStarts_.emplace_back(static_cast<int32_t>(low + static_cast<int64_t>(g)), start[g]);
    uint32_t k = 0;
    for (const FlowGraphLink& l : links_) bySource_[start[static_cast<size_t>(int64_t{l.source} - low)]++] = k++;
  } else {
    for (uint32_t k = 0; k < count; ++k) bySource_[k] = k;
    std::stable_sort(bySource_.begin(), bySource_.end(),
                     [this](uint32_t a, uint32_t b) { return links_[a].source < links_[b].source; });
    for (uint32_t k = 0; k < count; ++k)
      if (k == 0 || links_[bySource_[k]].source != sourceStarts_.back().first)
        sourceStarts_.emplace_back(links_[bySource_[k]].source, k);
  }
  // Each source keeps its links in its state, found without a search.
  if (++indexCount_ == 0) {
    for (WalkPage* page : walkStates_)
      if (page)
        for (WalkState& state : *page) state.indexed = 0;
    indexCount_ = 1;
  }
  for (size_t k = 0; k < sourceStarts_.size(); ++k) {
    WalkState* state = walkStateOf(sourceStarts_[k].first, true);
    if (!state) continue;
    const uint32_t end = k + 1 < sourceStarts_.size() ? sourceStarts_[k + 1].second : static_cast<uint32_t>(count);
    state->indexed = indexCount_;
    state->firstLink = sourceStarts_[k].second;
    state->linkCount = end - sourceStarts_[k].second;
  }
  sourceIndexValid_ = true;
}

std::pair<const uint32_t*, const uint32_t*> FlowGraph::linksFrom(int32_t source) {
  if (!sourceIndexValid_) indexLinksBySource();
  if (hasState(source)) {
    const WalkState* state = walkStateOf(source, false);
    if (!state || state->indexed != indexCount_) return {nullptr, nullptr};
    return {bySource_.data() + state->firstLink, bySource_.data() + state->firstLink + state->linkCount};
  }
  auto found = std::lower_bound(sourceStarts_.begin(), sourceStarts_.end(), source,
                                [](const std::pair<int32_t, uint32_t>& s, int32_t id) { return s.first < id; });
  if (found == sourceStarts_.end() || found->first != source) return {nullptr, nullptr};
  const uint32_t end =
      std::next(found) == sourceStarts_.end() ? static_cast<uint32_t>(bySource_.size()) : std::next(found)->second;
  return {bySource_.data() + found->second, bySource_.data() + end};
}

// One walk of addDelay: 1 reached and merged (go on), 2 reached and merged (stop),
// 0 dead end. The links are taken first-first or, for the second walk, last-first.
// The elements reached hold the walk's number, so that a step costs the links
// it looks at and no more; those links are charged to the budget as the walk ends.
int FlowGraph::walk(int32_t from, int32_t to, const Delay& delay, bool lastFirst, std::vector<int32_t>& visited,
                    std::vector<uint32_t>* taken) {
  if (++walkCount_ == 0) {
    for (WalkPage* page : walkStates_)
      if (page)
        for (WalkState& state : *page) state.walk = 0;
    walkCount_ = 1;
  }
  const uint32_t number = walkCount_;
  // Ids the graph holds no state for (none of its elements) are kept aside.
  std::vector<int32_t> stateless;
  auto reach = [&](int32_t id) {
    if (WalkState* state = walkStateOf(id, true))
      state->walk = number;
    else
      stateless.push_back(id);
  };
  auto seen = [&](int32_t id) {
    if (!hasState(id)) return std::find(stateless.begin(), stateless.end(), id) != stateless.end();
    const WalkState* state = walkStateOf(id, false);
    return state && state->walk == number;
  };
  for (const int32_t id : visited) reach(id);
  uint64_t looked = 0;
  int32_t current = from;
  const int outcome = [&] {
    for (;;) {
      const uint32_t* chosen = nullptr;
      auto qualifies = [&](uint32_t k) {
        ++looked;
        const FlowGraphLink& l = links_[k];
        return !l.never && (l.target == to || !seen(l.target));
      };
      const auto [first, last] = linksFrom(current);
      if (lastFirst) {
        for (const uint32_t* k = last; k != first && !chosen;)
          if (qualifies(*--k)) chosen = k;
      } else {
        for (const uint32_t* k = first; k != last && !chosen; ++k)
          if (qualifies(*k)) chosen = k;
      }
      if (!chosen) return 0;
      const int32_t target = links_[*chosen].target;
      if (target == to) return delayOf(*chosen).merge(delay) ? 1 : 2;
      delayOf(*chosen) = Delay(0, 0, Delay::exact, 0);
      if (taken) taken->push_back(*chosen);
      visited.push_back(target);
      reach(target);
      current = target;
    }
  }();
  if (budget_) budget_->spend(workRates::flowLinks, looked);
  return outcome;
}

bool FlowGraph::addDelay(int32_t from, int32_t to, const Delay& delay) {
  const auto [first, last] = linksFrom(from);
  for (const uint32_t* k = first; k != last; ++k)
    if (links_[*k].target == to) return delayOf(*k).merge(delay);
  Routes& known = routes();
  const uint64_t key = uint64_t{static_cast<uint32_t>(from)} << 32 | static_cast<uint32_t>(to);
  const uint32_t node = first != last ? known.nodeOf[*first] : WalkForest::none;
  auto [route, isNew] = known.known.try_emplace(key, Routes::Route{node, false, false});
  if (!isNew && route->second.forward) {
    // Walked before: its first walk ends without the element; its second
    // does too, or is walked again.
    mark(known.forward, node);
    if (route->second.backward) {
      mark(known.backward, node);
      return false;
    }
    std::vector<int32_t> second;
    return walk(from, to, delay, true, second, nullptr) == 1;
  }
  std::vector<int32_t> visited{from};
  std::vector<uint32_t> taken;
  const int outcome = walk(from, to, delay, false, visited, isNew ? &taken : nullptr);
  if (outcome != 0) return outcome == 1;
  bool forward = isNew && closes(known.forward, from, taken, true);
  // The links passed are marked as walked without a time (the first link
  // from each element passed to the next: the one taken, or a "never" link
  // before it, which a mark cannot stand for).
  for (size_t i = 0; i + 1 < visited.size(); ++i) {
    const auto [out, end] = linksFrom(visited[i]);
    for (const uint32_t* k = out; k != end; ++k)
      if (links_[*k].target == visited[i + 1]) {
        forward = forward && *k == taken[i];
        delayOf(*k).merge(Delay(-1, 0, Delay::exact, 0));
        break;
      }
  }
  std::vector<int32_t> second;
  taken.clear();
  const int secondOutcome = walk(from, to, delay, true, second, forward ? &taken : nullptr);
  if (forward) route->second = {node, true, secondOutcome == 0 && closes(known.backward, from, taken, false)};
  return secondOutcome == 1;
}

}  // namespace vexal::awg
