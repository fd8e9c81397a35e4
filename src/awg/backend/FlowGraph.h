// The program-flow graph a compilation records for its timing report.
#pragma once

#include "awg/backend/WalkForest.h"
#include "awg/device/DeviceConstants.h"
#include "awg/support/Arena.h"
#include "awg/support/CompileBudget.h"
#include "foundation/platform/HugePageMemory.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vexal::awg {

/// Kinds of flow-graph element.
enum FlowElementType : int32_t {
  flowInst = 0,
  flowCond = 1,
  flowFunc = 2,
  flowStart = 3,
  flowEnd = 4,
  flowJoin = 5,
};

/// A text of a flow graph (an element's code or scope, a link's label), kept
/// in the memory of the graph that made it and living as long as the graph.
/// One pointer, to the text's length and characters: a long program's graph
/// has hundreds of thousands of elements and links, and every byte of them
/// is memory that each compilation fetches afresh.
class FlowText {
 public:
  FlowText() = default;
  /// Over a text kept as its 32-bit length followed by its characters.
  explicit FlowText(const char* kept) : kept_(kept) {}

  std::string_view view() const {
    if (!kept_) return {};
    uint32_t size;
    std::memcpy(&size, kept_, sizeof size);
    return {kept_ + sizeof size, size};
  }
  operator std::string_view() const { return view(); }
  operator std::string() const { return std::string(view()); }
  bool empty() const { return view().empty(); }

  friend bool operator==(const FlowText& text, std::string_view other) { return text.view() == other; }
  friend std::ostream& operator<<(std::ostream& out, const FlowText& text) { return out << text.view(); }

 private:
  const char* kept_ = nullptr;
};

/// One element of the flow graph: a construct that matters for timing.
struct FlowGraphNode {
  int32_t id = 0;
  FlowElementType type = flowInst;
  FlowText code;
  FlowText scope;
  int32_t lineNr = 0;
};

/// Time between two elements in sequencer cycles.
struct Delay {
  enum Kind : int32_t { exact = 0, range = 1, approximate = 2, atLeast = 3 };
  int64_t min = -1;
  int64_t max = 0;
  Kind kind = exact;
  int32_t count = 0;

  Delay() = default;
  explicit Delay(int64_t cycles) : min(cycles) {}
  Delay(int64_t minimum, int64_t maximum, Kind delayKind, int32_t merged)
      : min(minimum),
        max(maximum),
        kind(delayKind),
        count(merged) {}

  /// Merges another delay in; false on the fifth arrival (stop following the path).
  bool merge(const Delay& other);
};

/// One possible transfer of control between two elements.
struct FlowGraphLink {
  int32_t id = 0;
  int32_t source = 0;
  int32_t target = 0;
  bool never = false;
  FlowText label;
  Delay delay;
};

/// The flow graph of one compilation. Element and link ids are unique within
/// the graph and keep counting over the compilations of one compiler.
class FlowGraph {
 public:
  /// A graph whose memory is held against the budget, when one is given,
  /// block by block as it takes it, until the graph goes.
  explicit FlowGraph(const DeviceConstants& constants, CompileBudget* budget = nullptr)
      : elements_(BlockAllocator<FlowGraphNode>(memory_)),
        links_(BlockAllocator<FlowGraphLink>(memory_)),
        budget_(budget),
        clockPeriodPs_(constants.clockPeriodPs) {
    if (budget) memory_.chargeTo(*budget, Holding::flowGraph);
  }
  FlowGraph(const FlowGraph&) = delete;
  FlowGraph& operator=(const FlowGraph&) = delete;

  /// A new element with the next element id; the graph keeps its texts. While
  /// the graph is suspended the element is never added, and its code is not
  /// kept; nor is it when no timing report asks for codes (see keepCodes).
  FlowGraphNode makeElement(FlowElementType type, std::string_view code, std::string_view scope, int32_t line);
  /// The id of an element that is counted and never added, as `makeElement`
  /// gives it while the graph is suspended.
  int32_t takeElementId() { return nextElementId_++; }
  /// Whether elements keep the code they stand for: the timing report shows
  /// it, nothing else reads it. An unrolled loop or an expanded function
  /// makes an element for every statement it evaluates.
  void keepCodes(bool keep) { keepCodes_ = keep; }
  /// Whether an element made now keeps its code: a caller may leave out a
  /// code that costs work to make when it does not.
  bool keepsCodes() const { return keepCodes_ && !isSuspended(); }

  void addElement(const FlowGraphNode& element);
  int32_t openLink(const FlowGraphNode& source, const std::string& label, bool never);
  void closeLink(const FlowGraphNode& target, bool never);
  /// Adds the element and opens an unlabelled link from it.
  void addElementAndOpenLink(const FlowGraphNode& element);
  void suspend() { ++suspended_; }
  void resume() {
    if (suspended_ > 0) --suspended_;
  }
  bool isSuspended() const { return suspended_ > 0; }
  void removeElement(int32_t id);
  /// Removes every element whose scope holds `text`, in the order of the
  /// elements: the links into each go on to where its first link out goes,
  /// and that link goes. In one pass over the elements and links, charged to
  /// the budget (when the graph has one) and asking its cancellation.
  void removeElementsMatching(const std::string& text);
  void setLinkLabel(int32_t sourceId, const std::string& label);
  /// Merges a delay into the link from one element to another; without such
  /// a link, walks the graph from `from` as the timing analysis does (see
  /// FlowGraphWalks.cpp). False when the link has had its fifth delay or no
  /// walk reached `to`.
  bool addDelay(int32_t from, int32_t to, const Delay& delay);
  /// Writes the delays that whole walks left on the links into the links
  /// (reading the links does so too).
  void settleDelays() const;

  /// The graph as compact JSON text; a long program's text is tens of
  /// megabytes, which a platform::HugePageString takes from memory kept for
  /// such buffers instead of fresh pages.
  template <typename Text = std::string>
  Text toJson() const;
  std::string toPrettyJson() const;

  using Elements = std::deque<FlowGraphNode, BlockAllocator<FlowGraphNode>>;
  using Links = std::deque<FlowGraphLink, BlockAllocator<FlowGraphLink>>;
  const Elements& elements() const { return elements_; }
  const Links& links() const {
    settleDelays();
    return links_;
  }
  const std::vector<FlowGraphLink>& pendingLinks() const { return pending_; }

  /// Duration text of a number of cycles ("4.44 ns", "1 us", ...).
  std::string durationText(int64_t cycles) const;

 private:
  std::string delayText(const Delay& delay) const;
  int walk(int32_t from, int32_t to, const Delay& delay, bool lastFirst, std::vector<int32_t>& visited,
           std::vector<uint32_t>* taken);
  /// The delay of the link at a position in `links_`, as the walks left it,
  /// to be written.
  Delay& delayOf(uint32_t link);
  /// What the walks showed of the graph as its links are now.
  struct Routes;
  Routes& routes();
  /// Whether a walk that ended without reaching its element followed the
  /// closing path of `from` in the forest (see WalkForest).
  bool closes(const WalkForest& forest, int32_t from, const std::vector<uint32_t>& taken, bool fromSeen);
  /// Whether the latest walk reached the element.
  bool walked(int32_t id);
  /// Marks the closing path of a node in one of the forests of the routes.
  void mark(WalkForest& forest, uint32_t node);
  /// The positions in `links_` of the links leaving an element, in list order.
  std::pair<const uint32_t*, const uint32_t*> linksFrom(int32_t source);
  /// Makes bySource_ and sourceStarts_ for the links as they are.
  void indexLinksBySource();

  /// Declared first: the lists, texts and states below live in it.
  BlockMemory memory_;
  /// The text kept in the graph's memory.
  FlowText keep(std::string_view text);
  /// The label kept once: links carry a handful of different labels.
  FlowText keepLabel(std::string_view label);
  /// The latest scope text kept: most elements name the scope of the one before.
  FlowText lastScope_;
  /// The labels kept so far, up to a few.
  std::vector<FlowText> labels_;
  // Deques: a long program's graph grows in blocks instead of being copied
  // into fresh, twice as large memory at every doubling.
  Elements elements_;
  /// Per element id (ids count up from 0): whether the element is in
  /// `elements_`, and how many closed links end in it. A program of a hundred
  /// thousand statements adds and removes elements without scanning the graph.
  struct ElementState {
    bool present = false;
    int32_t linksInto = 0;
  };
  ElementState& stateOf(int32_t id);
  /// Whether the graph holds a state for the id (an element it added).
  bool hasState(int32_t id) const;
  /// What the timing analysis keeps of an element: the walk of addDelay that
  /// reached it last (see walkCount_), and the links leaving it, in
  /// `bySource_`, when `indexed` is the number of the source index (see
  /// indexCount_). In pages of their own, made only once a delay is added,
  /// beside the element states' pages: a compilation without a timing report
  /// makes none.
  struct WalkState {
    uint32_t walk = 0;
    uint32_t indexed = 0;
    uint32_t firstLink = 0;
    uint32_t linkCount = 0;
  };
  /// The walk state of an element the graph holds a state for, made with its
  /// page when `make`; null for any other id, or without its page.
  WalkState* walkStateOf(int32_t id, bool make);
  using WalkPage = std::array<WalkState, 1024>;
  static_assert(std::is_trivially_destructible_v<WalkPage>);
  std::vector<WalkPage*> walkStates_;
  /// The states in pages of consecutive ids, made when an id of theirs is
  /// first added: an unrolled loop makes elements for every iteration that
  /// are never added, and the ids after it start far beyond the last one
  /// added. The pages live in the graph's memory.
  static constexpr size_t statesPerPage = 1024;
  static_assert(sizeof(WalkPage) == statesPerPage * sizeof(WalkState), "a walk page for each page of states");
  using StatePage = std::array<ElementState, statesPerPage>;
  static_assert(std::is_trivially_destructible_v<StatePage>);
  std::vector<StatePage*> states_;
  ElementState noState_;
  /// Mutable for the delays only: those that whole walks left are written
  /// into the links when the links are read.
  mutable Links links_;
  struct DropRoutes {
    void operator()(Routes* routes) const;
  };
  mutable std::unique_ptr<Routes, DropRoutes> routes_;
  /// Link positions grouped by source element (`sourceStarts_` holds the
  /// sources in increasing order, each with its first slot in `bySource_`):
  /// the timing analysis adds a delay for every element it passes, and a
  /// long program must not scan all links for each. Made when a delay is
  /// added after the links changed.
  std::vector<std::pair<int32_t, uint32_t>> sourceStarts_;
  std::vector<uint32_t> bySource_;
  bool sourceIndexValid_ = false;
  /// Source indices made so far: an element's links are its own while its
  /// state holds the latest number.
  uint32_t indexCount_ = 0;
  /// Walks of addDelay so far: the elements a walk reached hold its number.
  uint32_t walkCount_ = 0;
  std::vector<FlowGraphLink> pending_;
  CompileBudget* budget_ = nullptr;
  int32_t suspended_ = 0;
  uint32_t clockPeriodPs_;
  bool keepCodes_ = true;
  int32_t nextElementId_ = 0;
  int32_t nextLinkId_ = 0;
};

/// Keeps a flow graph suspended from `begin` (at construction unless deferred)
/// until `end` or destruction, so that an exception cannot leave it suspended.
class FlowGraphSuspension {
 public:
  explicit FlowGraphSuspension(FlowGraph& graph, bool now = true) : graph_(graph) {
    if (now) begin();
  }
  ~FlowGraphSuspension() { end(); }
  FlowGraphSuspension(const FlowGraphSuspension&) = delete;
  FlowGraphSuspension& operator=(const FlowGraphSuspension&) = delete;
  void begin() {
    if (!active_) graph_.suspend();
    active_ = true;
  }
  void end() {
    if (active_) graph_.resume();
    active_ = false;
  }

 private:
  FlowGraph& graph_;
  bool active_ = false;
};

}  // namespace vexal::awg
