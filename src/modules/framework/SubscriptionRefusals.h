// What a module refused of one caller's subscription and what it kept: the text the caller's subscribe raises.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vexal::detail {

/// The nodes of one caller's subscription that the module refused, each with its reason, and the ones it
/// took. A subscription of several nodes (a wildcard, a branch) names the refused nodes before their reason
/// and says what it kept, so that a caller who is raised at still knows what the module measures.
class SubscriptionRefusals {
 public:
  /// The refusal of one node (the node's path), for a reason worded as a sentence.
  void refuse(const std::string& node, const std::string& reason);
  /// A node the module took, written as the caller would subscribe it (path and signal).
  void keep(const std::string& node);
  bool any() const { return !byReason_.empty(); }

  /// "Subscription to <request> rejected by the <module> module: <reason>" when the request named the one node
  /// refused; otherwise the refused nodes before each reason ("... module for /a, /b and 3 more: <reason> For /c:
  /// <reason>") and "Kept: ..." or "Nothing was kept.". Each list names a few nodes and counts the rest.
  std::string text(const std::string& request, const std::string& requestPath, const std::string& module) const;

 private:
  /// Reasons in the order they first came, each with its nodes.
  std::vector<std::pair<std::string, std::vector<std::string>>> byReason_;
  std::vector<std::string> kept_;
};

}  // namespace vexal::detail
