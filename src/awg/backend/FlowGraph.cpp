#include "awg/backend/FlowGraph.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cstring>
#include <new>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vexal::awg {

// A long program's graph holds a hundred thousand of each: they stay this small.
static_assert(sizeof(FlowGraphNode) <= 32 && sizeof(FlowGraphLink) <= 48);

bool Delay::merge(const Delay& other) {
  if (min == -1) {
    min = other.min;
    max = other.max;
    kind = other.kind;
    count = 1;
    return true;
  }
  if (kind != other.kind || min != other.min || max != other.max) {
    if (kind == atLeast || other.kind == atLeast) {
      kind = atLeast;
    } else {
      kind = range;
      max = std::max({min, max, other.min, other.max});
    }
    min = std::min(min, other.min);
  }
  ++count;
  return count < 5;
}

FlowText FlowGraph::keep(std::string_view text) {
  if (text.empty()) return {};
  const auto size = static_cast<uint32_t>(text.size());
  char* kept = static_cast<char*>(memory_.allocate(sizeof size + size, 1));
  std::memcpy(kept, &size, sizeof size);
  std::memcpy(kept + sizeof size, text.data(), size);
  return FlowText(kept);
}

FlowText FlowGraph::keepLabel(std::string_view label) {
  constexpr size_t keptLabels = 16;
  for (const FlowText& kept : labels_)
    if (kept == label) return kept;
  FlowText kept = keep(label);
  if (labels_.size() < keptLabels && !kept.empty()) labels_.push_back(kept);
  return kept;
}

FlowGraphNode FlowGraph::makeElement(FlowElementType type, std::string_view code, std::string_view scope,
                                     int32_t line) {
  FlowGraphNode e;
  e.type = type;
  // An element made while the graph is suspended is never added: it keeps no text.
  if (!isSuspended()) {
    if (keepCodes_) e.code = keep(code);
    if (!(lastScope_ == scope)) lastScope_ = keep(scope);
    e.scope = lastScope_;
  }
  e.lineNr = line;
  e.id = nextElementId_++;
  return e;
}

FlowGraph::ElementState& FlowGraph::stateOf(int32_t id) {
  if (id < 0) {  // not an id this graph hands out: nothing is recorded for it
    noState_ = {};
    return noState_;
  }
  const size_t page = static_cast<size_t>(id) / statesPerPage;
  if (page >= states_.size()) states_.resize(page + 1);
  if (!states_[page]) states_[page] = new (memory_.allocate(sizeof(StatePage), alignof(StatePage))) StatePage();
  return (*states_[page])[static_cast<size_t>(id) % statesPerPage];
}

bool FlowGraph::hasState(int32_t id) const {
  if (id < 0) return false;
  const size_t page = static_cast<size_t>(id) / statesPerPage;
  return page < states_.size() && states_[page];
}

void FlowGraph::addElement(const FlowGraphNode& element) {
  if (isSuspended() || stateOf(element.id).present) return;
  stateOf(element.id).present = true;
  elements_.push_back(element);
}

int32_t FlowGraph::openLink(const FlowGraphNode& source, const std::string& label, bool never) {
  if (isSuspended()) return 0;
  FlowGraphLink link;
  link.id = nextLinkId_++;
  link.source = source.id;
  link.label = keepLabel(label);
  link.never = never;
  pending_.push_back(link);
  return link.id;
}

void FlowGraph::closeLink(const FlowGraphNode& target, bool never) {
  if (isSuspended() || pending_.empty()) return;
  settleDelays();
  FlowGraphLink link = pending_.back();
  pending_.pop_back();
  link.target = target.id;
  link.never = link.never || never;
  links_.push_back(link);
  sourceIndexValid_ = false;
  ++stateOf(link.target).linksInto;
}

void FlowGraph::addElementAndOpenLink(const FlowGraphNode& element) {
  addElement(element);
  openLink(element, "", false);
}

void FlowGraph::removeElement(int32_t id) {
  if (isSuspended() || elements_.empty() || id > elements_.back().id) return;
  settleDelays();
  if (std::exchange(stateOf(id).present, false))
    for (auto it = elements_.rbegin(); it != elements_.rend(); ++it)
      if (it->id == id) {
        elements_.erase(std::next(it).base());
        break;
      }
  pending_.erase(
      std::remove_if(pending_.begin(), pending_.end(), [id](const FlowGraphLink& l) { return l.source == id; }),
      pending_.end());
  for (int32_t& count = stateOf(id).linksInto; count > 0; --count) {
    auto it = std::find_if(links_.rbegin(), links_.rend(), [id](const FlowGraphLink& l) { return l.target == id; });
    if (it == links_.rend()) break;
    FlowGraphLink link = *it;
    links_.erase(std::next(it).base());
    sourceIndexValid_ = false;
    link.target = 0;
    pending_.push_back(link);
  }
}

void FlowGraph::removeElementsMatching(const std::string& text) {
  // The elements go in their order, each as if alone: the links into it
  // (those redirected into it by the ones before among them) then enter the
  // target of its first link out, which goes. Links that enter one element
  // form a group, whose target a merge changes at once for all of them.
  settleDelays();
  const size_t linkCount = links_.size();
  if (budget_) budget_->spend(workRates::programEntry, elements_.size() + linkCount);
  std::vector<uint32_t> groupOf(linkCount);         // a link's group
  std::vector<uint32_t> parent;                     // groups merged into others
  std::vector<uint32_t> size;                       // links a group holds
  std::vector<int32_t> target;                      // where a group's links go
  std::unordered_map<int32_t, uint32_t> groupInto;  // the group entering an element
  groupInto.reserve(linkCount);
  const auto groupEntering = [&](int32_t id) {
    auto [at, made] = groupInto.try_emplace(id, static_cast<uint32_t>(parent.size()));
    if (made) {
      parent.push_back(at->second);
      size.push_back(0);
      target.push_back(id);
    }
    return at->second;
  };
  const auto find = [&](uint32_t group) {
    while (parent[group] != group) group = parent[group] = parent[parent[group]];
    return group;
  };
  // The links out of each element, in their order.
  std::unordered_map<int32_t, std::vector<uint32_t>> linksOut;
  for (uint32_t l = 0; l < linkCount; ++l) {
    if (budget_) budget_->stopIfCancelledAt(l, 16);
    const FlowGraphLink& link = links_[l];
    const uint32_t group = groupEntering(link.target);
    groupOf[l] = group;
    ++size[group];
    linksOut[link.source].push_back(l);
  }
  std::vector<bool> gone(linkCount, false);
  const auto targetOf = [&](uint32_t l) { return target[find(groupOf[l])]; };
  const auto drop = [&](uint32_t l) {
    gone[l] = true;
    --size[find(groupOf[l])];
  };
  for (size_t e = 0; e < elements_.size(); ++e) {
    if (budget_) budget_->stopIfCancelledAt(e, 16);
    const FlowGraphNode& element = elements_[e];
    if (element.scope.view().find(text) == std::string_view::npos) continue;
    const int32_t id = element.id;
    auto out = linksOut.find(id);
    if (out != linksOut.end())
      for (const uint32_t l : out->second) {
        auto into = groupInto.find(id);
        if (into == groupInto.end() || size[find(into->second)] == 0) break;  // nothing enters it (any more)
        const uint32_t entering = find(into->second);
        const int32_t next = targetOf(l);
        stateOf(next).linksInto += stateOf(id).linksInto - 1;  // the bypassed link itself goes
        stateOf(id).linksInto = 0;
        if (next != id) {
          // Its links now enter the next element, as one group with those there already.
          uint32_t there = find(groupEntering(next));
          uint32_t from = entering;
          if (size[there] < size[from]) std::swap(there, from);
          parent[from] = there;
          size[there] += size[from];
          target[there] = next;
          groupInto[next] = there;
          groupInto.erase(id);
        }
        drop(l);
      }
    stateOf(id).present = false;
  }
  // Every link takes its group's target; the links and elements that went leave the lists.
  for (uint32_t l = 0; l < linkCount; ++l) links_[l].target = targetOf(l);
  uint32_t position = 0;
  links_.erase(std::remove_if(links_.begin(), links_.end(), [&](const FlowGraphLink&) { return gone[position++]; }),
               links_.end());
  sourceIndexValid_ = false;
  elements_.erase(std::remove_if(elements_.begin(), elements_.end(),
                                 [&](const FlowGraphNode& element) {
                                   return element.scope.view().find(text) != std::string_view::npos;
                                 }),
                  elements_.end());
}

void FlowGraph::setLinkLabel(int32_t sourceId, const std::string& label) {
  for (auto& l : links_)
    if (l.source == sourceId) l.label = keepLabel(label);
}

std::string FlowGraph::durationText(int64_t cycles) const {
  int64_t t = cycles * static_cast<int64_t>(clockPeriodPs_);
  if (t < 1000) return std::to_string(t) + " ps";
  std::ostringstream out;
  out.precision(3);
  double d = static_cast<double>(t);
  if (t < 1000000)
    out << d / 1e3 << " ns";
  else if (t < 1000000000)
    out << d / 1e6 << " us";
  else if (t < 1000000000000)
    out << d / 1e9 << " ms";
  else
    out << d / 1e12 << " s";
  return out.str();
}

std::string FlowGraph::delayText(const Delay& d) const {
  switch (d.kind) {
  case Delay::range: return durationText(d.min) + ".." + durationText(d.max);
  case Delay::approximate: return "~" + durationText(d.min);
  case Delay::atLeast: return ">=" + durationText(d.min);
  default: return durationText(d.min);
  }
}

namespace {

/// Whether the byte goes into a JSON string as it is.
bool plainInJson(unsigned char c) {
  return c == 0x20 || c == 0x21 || (c >= 0x23 && c <= 0x2E) || (c >= 0x30 && c <= 0x5B) || c >= 0x5D;
}

/// Appends the text as a JSON string the way the property tree's writer
/// escapes it (every byte from 0x7F up as it is). Runs of bytes that need no
/// escape go in at once.
template <typename Text>
void appendJsonString(Text& out, std::string_view text) {
  out += '"';
  for (size_t k = 0; k < text.size();) {
    size_t plain = k;
    while (plain < text.size() && plainInJson(static_cast<unsigned char>(text[plain]))) ++plain;
    out.append(text.data() + k, plain - k);
    if (plain == text.size()) break;
    const char ch = text[plain];
    const auto c = static_cast<unsigned char>(ch);
    k = plain + 1;
    out += '\\';
    switch (ch) {
    case '\b': out += 'b'; break;
    case '\f': out += 'f'; break;
    case '\n': out += 'n'; break;
    case '\r': out += 'r'; break;
    case '\t': out += 't'; break;
    case '/': out += '/'; break;
    case '"': out += '"'; break;
    case '\\': out += '\\'; break;
    default: {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += "u00";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
    }
  }
  out += '"';
}

const char* elementTypeName(int32_t type) {
  switch (type) {
  case flowInst: return "inst";
  case flowCond: return "cond";
  case flowFunc: return "func";
  case flowStart: return "start";
  case flowEnd: return "end";
  case flowJoin: return "join";
  default: return "none";
  }
}

}  // namespace

template <typename Text>
Text FlowGraph::toJson() const {
  settleDelays();
  // Written directly rather than through a property tree: the graph of a long
  // program has tens of thousands of elements and links, and a tree node per
  // field would take far more memory and time than the text itself.
  // Room for the whole text at once: a long program's text is tens of
  // megabytes, and growing it by doubling copies it again and again.
  size_t estimate = 32;
  for (const FlowGraphNode& e : elements_) estimate += 96 + e.code.view().size() + e.scope.view().size();
  for (const FlowGraphLink& l : links_) estimate += 128 + l.label.view().size();
  Text out;
  out.reserve(estimate);
  out += "{\"elements\":";
  auto member = [&out](const char* key, std::string_view value, bool last = false) {
    out += '"';
    out += key;
    out += "\":";
    appendJsonString(out, value);
    out += last ? '}' : ',';
  };
  auto list = [&out](const auto& items, auto writeItem) {
    if (items.empty()) {
      out += "\"\"";  // an empty list is an empty value
      return;
    }
    out += '[';
    for (const auto& item : items) {
      out += '{';
      writeItem(item);
      out += ',';
    }
    out.back() = ']';
  };
  list(elements_, [&](const FlowGraphNode& e) {
    member("id", std::to_string(e.id));
    member("code", e.code);
    member("lineNr", std::to_string(e.lineNr));
    member("type", elementTypeName(e.type));
    member("scope", e.scope, true);
  });
  out += ",\"links\":";
  list(links_, [&](const FlowGraphLink& l) {
    member("source", std::to_string(l.source));
    member("target", std::to_string(l.target));
    member("delay", delayText(l.delay));
    member("label", l.label);
    member("never", (l.never || l.delay.min < 0) ? "true" : "false", true);
  });
  out += "}\n";
  return out;
}

template std::string FlowGraph::toJson<std::string>() const;
template platform::HugePageString FlowGraph::toJson<platform::HugePageString>() const;

std::string FlowGraph::toPrettyJson() const {
  namespace pt = boost::property_tree;
  pt::ptree root;
  std::istringstream in(toJson());
  pt::read_json(in, root);
  std::ostringstream out;
  pt::write_json(out, root, true);
  return out.str();
}

}  // namespace vexal::awg
