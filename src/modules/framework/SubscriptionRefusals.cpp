// The text of a module's refusal of (part of) a caller's subscription.
#include "modules/framework/SubscriptionRefusals.h"

#include <algorithm>

namespace vexal::detail {

namespace {

/// A wildcard may cover hundreds of nodes: a text names this many of a list and counts the rest.
constexpr std::size_t kNamedNodes = 4;

std::string listed(const std::vector<std::string>& nodes) {
  std::string text;
  const std::size_t named = std::min(nodes.size(), kNamedNodes);
  for (std::size_t i = 0; i < named; ++i) {
    // The word "and" joins the last two names only when the list is complete; otherwise the count
    // below takes it. Two nodes read "/a and /b", five read "/a, /b, /c, /d and 1 more".
    if (i != 0) text += (i + 1 == named && named == nodes.size()) ? " and " : ", ";
    text += nodes[i];
  }
  if (named < nodes.size()) text += " and " + std::to_string(nodes.size() - named) + " more";
  return text;
}

}  // namespace

void SubscriptionRefusals::refuse(const std::string& node, const std::string& reason) {
  // A linear search over a vector keeps the reasons in the order they first came, which is the
  // order the text reports them in.
  const auto found =
      std::find_if(byReason_.begin(), byReason_.end(), [&](const auto& entry) { return entry.first == reason; });
  if (found != byReason_.end()) {
    found->second.push_back(node);
  } else {
    byReason_.emplace_back(reason, std::vector<std::string>{node});
  }
}

void SubscriptionRefusals::keep(const std::string& node) { kept_.push_back(node); }

std::string SubscriptionRefusals::text(const std::string& request, const std::string& requestPath,
                                       const std::string& module) const {
  std::string text = "Subscription to " + request + " rejected by the " + module + " module";
  // The short form needs the refused node to equal the requested path. A wildcard that led to a
  // single refusal still takes the long form, since the caller has not seen that node's name.
  const bool oneNodeAsked = kept_.empty() && byReason_.size() == 1 && byReason_.front().second.size() == 1 &&
                            byReason_.front().second.front() == requestPath;
  if (oneNodeAsked) return text + ": " + byReason_.front().first;
  bool first = true;
  for (const auto& [reason, nodes] : byReason_) {
    // The first group continues the opening sentence, so it starts with a small "for"; later
    // groups follow a reason that is itself a sentence and start a new one.
    text += (first ? " for " : " For ") + listed(nodes) + ": " + reason;
    first = false;
  }
  return text + (kept_.empty() ? " Nothing was kept." : " Kept: " + listed(kept_) + ".");
}

}  // namespace vexal::detail
