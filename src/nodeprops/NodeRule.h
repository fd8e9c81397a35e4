// One rule of a node-property document: the path patterns it matches and the properties and
// options it gives, with the per-rule extras that read descriptions, units, options and preprocessors.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/regex_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vexal {

/// Option value → device key (device type, family or "all") → keyword-annotated option text.
using NodeOptionTable = std::map<std::int32_t, std::map<std::string, std::string>>;

/// Properties of a rule or lookup result by name.
using NodePropertyMap = std::map<std::string, std::string>;

/// Decides whether a child element of a rule is kept as a raw simple property.
using SimplePropertyPredicate = std::function<bool(const std::string&)>;

/// Reads the elements of one rule that a document context understands beyond nested rules.
class NodeRuleExtrasBase {
 public:
  virtual ~NodeRuleExtrasBase() = default;
  virtual bool isSimpleProperty(const std::string& key) const = 0;
  virtual void parseElement(const std::string& key, const boost::property_tree::ptree& element,
                            NodePropertyMap& properties) = 0;
  virtual const NodeOptionTable& options() const = 0;
};

/// Rule extras of the generic document schema: "desc", "unit", "option" and "preprocessor".
class GenericNodeRuleExtras : public NodeRuleExtrasBase {
 public:
  explicit GenericNodeRuleExtras(SimplePropertyPredicate predicate) : predicate_(std::move(predicate)) {}

  bool isSimpleProperty(const std::string& key) const override;
  void parseElement(const std::string& key, const boost::property_tree::ptree& element,
                    NodePropertyMap& properties) override;
  const NodeOptionTable& options() const override { return options_; }

  static void readDeviceText(const boost::property_tree::ptree& element, NodePropertyMap& properties,
                             const std::string& key);
  static void readUnit(const boost::property_tree::ptree& element, NodePropertyMap& properties);
  void readOption(const boost::property_tree::ptree& element, NodePropertyMap& properties);

 private:
  SimplePropertyPredicate predicate_;
  NodeOptionTable options_;
};

/// One rule of the tree: it matches the path component at its depth, and its children match the
/// components below. Copies share the compiled patterns and the extras.
class NodeRule {
 public:
  /// A rule that can never match: both patterns are the sentinel, no extras, no children.
  NodeRule();

  /// Reads a "branchRule", "leafRule" or "defaultNodeRule" element at the given depth; throws on
  /// an invalid pattern or option value.
  NodeRule(const boost::property_tree::ptree& element, std::size_t depth,
           const std::function<std::shared_ptr<NodeRuleExtrasBase>()>& createExtras);

  /// Depth-first search below and including this rule for the rule that describes the whole path.
  bool matches(const std::vector<std::string>& pieces, const NodeRule*& result) const;

  std::size_t depth = 0;
  std::shared_ptr<const boost::regex> componentPattern;
  std::shared_ptr<const boost::regex> fullPattern;
  NodePropertyMap simpleProperties;
  NodePropertyMap properties;
  std::shared_ptr<NodeRuleExtrasBase> extras;
  std::vector<NodeRule> children;
};

/// The value of a "|"-separated list attribute; empty when the attribute is absent or empty.
std::vector<std::string> readListAttribute(const boost::property_tree::ptree& element, const std::string& attribute);

/// The text preceded by its keywords, each in double quotes, separated by ", " and closed by ": ".
std::string formatKeywordText(const std::string& text, const std::vector<std::string>& keywords);

/// Splits a path at "/" keeping empty pieces, without the empty piece before a leading "/".
std::vector<std::string> splitNodePath(const std::string& path);

}  // namespace vexal
