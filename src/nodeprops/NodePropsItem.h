// The result of looking up one path in a node-property document, with its context-specific extras.
#pragma once

#include "nodeprops/NodeRule.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexal {

/// Context-specific data of a lookup result; gives the options of the rule it was made from.
class NodePropsItemExtrasBase {
 public:
  virtual ~NodePropsItemExtrasBase() = default;
  virtual NodeOptionTable options() const = 0;
};

/// Item extras of the generic document schema: they share the extras of their rule.
class GenericNodePropsItemExtras : public NodePropsItemExtrasBase {
 public:
  explicit GenericNodePropsItemExtras(std::shared_ptr<NodeRuleExtrasBase> ruleExtras)
      : ruleExtras_(std::move(ruleExtras)) {}

  /// A copy of the rule's option table; empty for a rule without extras.
  NodeOptionTable options() const override { return ruleExtras_ ? ruleExtras_->options() : NodeOptionTable{}; }

 private:
  std::shared_ptr<NodeRuleExtrasBase> ruleExtras_;
};

/// Groups of a full match of a path against a rule's pattern: index 0 the whole match; an empty
/// optional for a group that took no part (or for every group when the path did not match).
using NodePathMatch = std::vector<std::optional<std::string>>;

/// What a node-property document says about one path; shared by the cache and its callers.
struct NodePropsItem {
  std::string path;
  NodePathMatch match;
  NodePropertyMap properties;
  std::shared_ptr<NodePropsItemExtrasBase> extras;
};

}  // namespace vexal
